#include "staging.h"
#include "unique_file.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "diag_log.h"
#include "host.h"
#include "safefs.h"

namespace {

constexpr const char kFmtUntar[] = "tar -zxf %s -C %s";
constexpr const char kFmtMkdirNode[] = "mkdir -p %s%s%d";
constexpr const char kFmtCopyMofs[] = "cp -rf %s/* %s%s%d";
constexpr const char kFmtCopyRegs[] = "cp -rf %s %s";
constexpr const char kNodeMofDir[] = "mofs/nuv/orv";
constexpr const char kFmtCimv2Item[] = " nuv/orv%d/cimv2";
constexpr const char kFmtInteropItem[] = " nuv/orv%d/interop";
constexpr const char kSavedRegFile[] = "/tmp/opp_work/var/lib/sfcb/stage/regs/nuvopp.reg";
constexpr const char kSavedMofSuffix[] = "/var/lib/sfcb/stage/mofs/nuv/orv0";
constexpr const char kSavedRegSuffix[] = "var/lib/sfcb/stage/regs";
constexpr const char kStagedRegFile[] = "/tmp/opp/stage/regs/nuvopp.reg";
constexpr const char kStagedRegTmp[] = "/tmp/opp/stage/regs/nuvopp.reg.tmp";
constexpr const char kNamespaceTag[] = "namespace:";

// Every shell command and every namespace list fits 99 characters.
constexpr std::size_t kCommandSize = 100;
constexpr std::size_t kListSize = 100;
constexpr std::size_t kMaxMkdirPath = 255;

using File = txt::UniqueFile;

enum class Ran { ok, failed, not_run };

// Formats a command into the fixed command buffer; a command that would not fit is not run.
bool format_command(char (&cmd)[kCommandSize], const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
bool format_command(char (&cmd)[kCommandSize], const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(cmd, sizeof cmd, fmt, ap);
  va_end(ap);
  return n >= 0 && static_cast<std::size_t>(n) < sizeof cmd;
}

// Runs cmd through the shell (the host seam). "not_run" when no shell could be started.
Ran run_shell(const char* cmd) {
  int st = orv::host().run(cmd);
  if (st == -1) return Ran::not_run;
  if (WIFEXITED(st) && WEXITSTATUS(st) == 127) return Ran::not_run;
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return Ran::ok;
  return Ran::failed;
}

bool append_item(char (&list)[kListSize], const char* fmt, int i) {
  std::size_t used = std::strlen(list);
  int n = std::snprintf(list + used, sizeof list - used, fmt, i);
  return n >= 0 && used + static_cast<std::size_t>(n) < sizeof list;
}

// Copies the staged registration file, putting every node's namespaces on each
// namespace line. False when a file cannot be opened or the rename fails.
bool rewrite_namespaces(const char* cimv2_list, const char* interop_list) {
  File in(std::fopen(kStagedRegFile, "r"));
  File out(std::fopen(kStagedRegTmp, "w"));
  if (!in || !out) return false;
  char line[100];
  while (std::fgets(line, sizeof line, in.get())) {
    char* tag = std::strstr(line, kNamespaceTag);
    if (tag) {
      char* rest = tag + sizeof kNamespaceTag - 1;
      if (std::strstr(rest, "cimv2")) {
        *rest = '\0';
        std::fprintf(out.get(), "%s%s\n", line, cimv2_list);
        continue;
      }
      if (std::strstr(rest, "interop")) {
        *rest = '\0';
        std::fprintf(out.get(), "%s%s\n", line, interop_list);
        continue;
      }
    }
    std::fputs(line, out.get());
  }
  in.reset();
  if (std::fclose(out.release()) != 0) return false;
  return std::rename(kStagedRegTmp, kStagedRegFile) == 0;
}

// The part of a working tree's path below /tmp; empty for a path elsewhere.
std::string below_tmp(const char* path) {
  std::string p = path ? path : "";
  return p.compare(0, 5, "/tmp/") == 0 ? p.substr(5) : std::string();
}

// The staging steps after the working directories exist. False on any failure.
bool stage_nodes(int node_num, const char* schema_path) {
  char cmd[kCommandSize];
  std::string mof_src, reg_src;
  if (schema_path) {
    mof_src = std::string(schema_path) + "/mofs/nuv/orv0";
    reg_src = std::string(schema_path) + "/regs";
  } else {
    if (!format_command(cmd, kFmtUntar, orv::kStageArchive, orv::kStageWorkDir)) return false;
    run_shell(cmd);
    struct stat st;
    if (::lstat(kSavedRegFile, &st) != 0) return false;
    mof_src = std::string(orv::kStageWorkDir) + kSavedMofSuffix;
    reg_src = std::string(orv::kStageWorkDir) + kSavedRegSuffix;
  }

  if (node_num < 1) {
    orv_log("porpulate_orv_reposity: node count %d is not staged", node_num);
    return false;
  }
  char cimv2_list[kListSize] = "";
  char interop_list[kListSize] = "";
  for (int i = 0; i < node_num; ++i) {
    if (!append_item(cimv2_list, kFmtCimv2Item, i) ||
        !append_item(interop_list, kFmtInteropItem, i)) {
      orv_log("porpulate_orv_reposity: namespace list too long for %d nodes", node_num);
      return false;
    }
    if (!format_command(cmd, kFmtMkdirNode, orv::kStageDir, kNodeMofDir, i) ||
        run_shell(cmd) != Ran::ok)
      return false;
  }
  for (int i = 0; i < node_num; ++i) {
    if (!format_command(cmd, kFmtCopyMofs, mof_src.c_str(), orv::kStageDir, kNodeMofDir, i) ||
        run_shell(cmd) != Ran::ok)
      return false;
  }
  if (!format_command(cmd, kFmtCopyRegs, reg_src.c_str(), orv::kStageDir) ||
      run_shell(cmd) != Ran::ok)
    return false;
  return rewrite_namespaces(cimv2_list, interop_list);
}

}  // namespace

int mkdir_p(const char* path) {
  std::size_t len = std::strlen(path);
  if (len == 0 || len > kMaxMkdirPath) return -1;
  char prefix[kMaxMkdirPath + 1];
  std::memcpy(prefix, path, len + 1);
  for (std::size_t i = 1; i <= len; ++i) {
    if (i < len && prefix[i] != '/') continue;
    char saved = prefix[i];
    prefix[i] = '\0';
    struct stat st;
    if (::lstat(prefix, &st) != 0) {
      int rc = ::mkdir(prefix, 0777);
      if (rc != 0) return rc;
    }
    prefix[i] = saved;
  }
  return 0;
}

namespace orv {

bool make_tmp_tree(const char* path) {
  std::string why = std::string(path) + ": not below /tmp";
  std::string rel = below_tmp(path);
  if (!rel.empty() && safefs::make_dirs("/tmp", rel, 0755, &why)) return true;
  orv_log("%s", why.c_str());
  return false;
}

bool remove_tmp_tree(const char* path) {
  std::string why = std::string(path) + ": not below /tmp";
  std::string rel = below_tmp(path);
  if (!rel.empty() && safefs::remove_tree("/tmp", rel, &why)) return true;
  orv_log("%s", why.c_str());
  return false;
}

}  // namespace orv

int porpulate_orv_reposity(int node_num, const char* schema_path) {
  orv_log("porpulate_orv_reposity: enter,  node_num %d, schema_path is %s", node_num,
          schema_path ? schema_path : "(null)");

  if (!orv::make_tmp_tree(orv::kStageDir) || !orv::make_tmp_tree(orv::kStageWorkDir)) return -1;

  const bool staged = stage_nodes(node_num, schema_path);

  // The working trees go, and the stage after a failure.
  orv::remove_tmp_tree(orv::kStageWorkDir);
  if (schema_path) orv::remove_tmp_tree(schema_path);
  if (!staged) orv::remove_tmp_tree(orv::kStageDir);

  orv_log("porpulate_orv_reposity: exit");
  return staged ? 0 : -1;
}
