// The staging tree of the mirrored schema, "/tmp/opp/stage/", one copy per node, and the
// directory helper of the mirror's working trees.
#pragma once

namespace orv {

inline constexpr const char kStageTmpDir[] = "/tmp/opp/stage_tmp/";
inline constexpr const char kStageDir[] = "/tmp/opp/stage/";
inline constexpr const char kStageWorkDir[] = "/tmp/opp_work/";
inline constexpr const char kStageArchive[] = "/bootbank/cimstgc.tgz";

}  // namespace orv

// Creates path and every missing parent with mode 0777 (umask applies). Returns 0, or
// the failure value of the first directory that cannot be created.
int mkdir_p(const char* path);

namespace orv {

// The working trees below /tmp ("/tmp/opp/stage/", "/tmp/opp_work/", ...), which others may
// plant in before they exist. make_tmp_tree makes every level of path below /tmp, each a
// directory of ours (0755) that nobody else may write, taking over a level someone else
// made; below it the plain path is then stable. remove_tmp_tree removes path's last level
// without following a link; missing is success. Both log the reason of a failure.
bool make_tmp_tree(const char* path);
bool remove_tmp_tree(const char* path);

}  // namespace orv

// Builds "/tmp/opp/stage/" for node_num nodes, from schema_path ("/tmp/opp/stage_tmp/"
// after a full conversion) or, when schema_path is null, from the saved stage archive
// "/bootbank/cimstgc.tgz". Returns 0 on success, -1 on failure.
int porpulate_orv_reposity(int node_num, const char* schema_path);
