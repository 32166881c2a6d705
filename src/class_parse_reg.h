// Registration entries and the staging tree of the mirrored schema.
#pragma once

#include <cstdio>

namespace orv {

inline constexpr const char kStageTmpDir[] = "/tmp/opp/stage_tmp/";
inline constexpr const char kStageDir[] = "/tmp/opp/stage/";
inline constexpr const char kStageWorkDir[] = "/tmp/opp_work/";
inline constexpr const char kStageArchive[] = "/bootbank/cimstgc.tgz";
inline constexpr const char kRegFileName[] = "nuvopp.reg";

}  // namespace orv

// Appends one six-line registration entry for class cn in the staged namespace ns
// ("nuv/orv0/cimv2") to fp; is_association non-zero adds "association " to the type.
// Always returns 0; write errors are not checked (fp may be an open_memstream).
int write_reg_file(FILE* fp, const char* ns, const char* cn, int is_association);

// Creates path and every missing parent with mode 0777 (umask applies). Returns 0, or
// the failure value of the first directory that cannot be created.
int mkdir_p(const char* path);

// Builds "/tmp/opp/stage/" for node_num nodes, from schema_path ("/tmp/opp/stage_tmp/"
// after a full conversion) or, when schema_path is null, from the saved stage archive
// "/bootbank/cimstgc.tgz". Returns 0 on success, -1 on failure.
int porpulate_orv_reposity(int node_num, const char* schema_path);
