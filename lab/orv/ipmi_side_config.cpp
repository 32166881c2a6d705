// The IPMI side's configuration and the controllers' answers.
#include <algorithm>

#include "ipmi_side.h"
#include "ipmi_wire.h"
#include "orv_account.h"

namespace orvsim {
namespace {

constexpr uint8_t kNetfnComplex = 0x30;
constexpr uint8_t kNetfnOemAccount = 0x3A;
constexpr uint8_t kCmdReadComplex = 0x50;
constexpr uint8_t kCmdLocalNodeInfo = 0x72;
constexpr uint8_t kCmdGetAccount = 0x64;

constexpr uint8_t kCcInvalidCommand = 0xC1;
constexpr uint8_t kCcTooLarge = 0xC9;
constexpr uint8_t kCcMore = 0xCA;
constexpr uint8_t kCcBadLength = 0xC7;
constexpr uint8_t kCcOutOfRange = 0xCC;
constexpr int kMaxChunk = 269;  // answer of 272 bytes: code, next offset, data

bool parse_hex(std::string text, std::vector<uint8_t>* out) {
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return c == '-' || c == ' ' || c == ':'; }),
             text.end());
  if (text.size() % 2) return false;
  out->clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    char buf[3] = {text[i], text[i + 1], 0};
    char* end = nullptr;
    long v = std::strtol(buf, &end, 16);
    if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(buf[0]))) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

void put_record(std::vector<uint8_t>* out, uint8_t type, const std::vector<uint8_t>& value) {
  out->push_back(type);
  out->push_back(static_cast<uint8_t>(value.size()));
  out->insert(out->end(), value.begin(), value.end());
}

bool build_node_record(const Section& s, bool unknown, std::vector<uint8_t>* rec,
                       std::string* error) {
  std::vector<uint8_t> uuid;
  if (!parse_hex(s.get_or("uuid", "00112233445566778899aabbccddeeff"), &uuid)) {
    *error = "[node] line " + std::to_string(s.line) + ": bad uuid";
    return false;
  }
  const long ck = s.get_long("uuid_checksum", 0);
  std::string serial = s.get_or("serial", "SN000000");
  if (serial.size() > 8) {
    *error = "[node] line " + std::to_string(s.line) + ": serial longer than 8";
    return false;
  }
  serial.resize(8, '\0');
  auto byte = [&](const char* key, long dflt) {
    return std::vector<uint8_t>{static_cast<uint8_t>(s.get_long(key, dflt))};
  };
  put_record(rec, 0x80, uuid);
  if (unknown) put_record(rec, 0x90, {0xAA, 0xBB, 0xCC});
  put_record(rec, 0x81, std::vector<uint8_t>(serial.begin(), serial.end()));
  put_record(rec, 0x82, {static_cast<uint8_t>(ck >> 8), static_cast<uint8_t>(ck)});
  put_record(rec, 0x83, byte("type", 1));
  put_record(rec, 0x84, byte("power_state", 1));
  put_record(rec, 0x85, byte("logical_id", 0));
  put_record(rec, 0x86, byte("partition", 0));
  put_record(rec, 0x87, byte("partition_count", 1));
  put_record(rec, 0x88, byte("partition_flags", 0));
  if (unknown) put_record(rec, 0x99, {});
  if (rec->size() > 255) {
    *error = "[node] line " + std::to_string(s.line) + ": node record too long";
    return false;
  }
  return true;
}

int command_code(const std::string& name) {
  if (name == "account") return kCmdGetAccount;
  if (name == "descriptor") return kCmdReadComplex;
  if (name == "node_info") return kCmdLocalNodeInfo;
  return -1;
}

IpmiFault* matching_fault(IpmiConfig& config, int device, uint8_t cmd) {
  for (auto& f : config.faults) {
    if (f.device >= 0 && f.device != device) continue;
    if (f.command >= 0 && f.command != cmd) continue;
    const long n = f.seen++;
    if (n < f.skip) continue;
    if (f.times > 0 && n >= f.skip + f.times) continue;
    return &f;
  }
  return nullptr;
}

std::vector<uint8_t> read_chunk(const IpmiConfig& config, const uint8_t* data, std::size_t len,
                                bool zero_offset) {
  if (!config.complex) return {kCcInvalidCommand};
  if (len != 3) return {kCcBadLength};
  const std::size_t offset = data[0] | (static_cast<std::size_t>(data[1]) << 8);
  const int count = data[2];
  if (count > config.count_limit || (offset != 0 && count > config.count_limit_after_first))
    return {kCcTooLarge};
  const std::size_t size = config.descriptor.size();
  if (count == 0 || offset > size) return {kCcOutOfRange};
  const std::size_t n =
      std::min<std::size_t>({static_cast<std::size_t>(count),
                             static_cast<std::size_t>(config.chunk_size), size - offset});
  const std::size_t next = offset + n;
  std::vector<uint8_t> out;
  if (next >= size && !zero_offset) {
    out = {0x00, 0x00, 0x00};
  } else {
    const std::size_t shown = zero_offset ? 0 : next;
    out = {kCcMore, static_cast<uint8_t>(shown >> 8), static_cast<uint8_t>(shown)};
  }
  out.insert(out.end(), config.descriptor.begin() + offset, config.descriptor.begin() + next);
  return out;
}

}  // namespace

bool load_ipmi_config(const Scenario& scenario, IpmiConfig* config, std::string* error) {
  const Section* ipmi = scenario.first("ipmi");
  const auto nodes = scenario.all("node");
  config->active = ipmi != nullptr || !nodes.empty();
  if (!config->active) return true;
  static const Section kEmpty;
  const Section& s = ipmi ? *ipmi : kEmpty;

  config->socket_dir = s.get_or("socket_dir", orvlab::ipmi_socket_dir());
  config->complex = s.get_bool("complex", !nodes.empty());
  config->chunk_size = static_cast<int>(s.get_long("chunk_size", 64));
  if (config->chunk_size < 1 || config->chunk_size > kMaxChunk) {
    *error = "[ipmi] chunk_size must be 1.." + std::to_string(kMaxChunk);
    return false;
  }
  config->count_limit = static_cast<int>(s.get_long("count_limit", 255));
  config->count_limit_after_first =
      static_cast<int>(s.get_long("count_limit_after_first", config->count_limit));
  config->request_log = s.get_or("request_log", "");

  // The account every controller hands out unless its node has its own.
  std::array<uint8_t, 8> base{};
  for (std::size_t i = 0; i < sizeof kDefaultUser - 1 && i < 8; ++i) base[i] = kDefaultUser[i];
  if (!section_user_bytes(scenario.first("orv"), base, &base, error)) return false;

  // The descriptor.
  std::vector<uint8_t> desc;
  if (auto hex = s.get("descriptor_hex")) {
    if (!parse_hex(*hex, &desc)) {
      *error = "[ipmi] descriptor_hex is not hex";
      return false;
    }
  } else {
    const bool unknown = s.get_bool("unknown_records", false);
    std::vector<uint8_t> sig;
    if (!parse_hex(s.get_or("signature", "4f52564d"), &sig) || sig.size() != 4) {
      *error = "[ipmi] signature wants 4 bytes of hex";
      return false;
    }
    const long cid = s.get_long("complex_id", 0x0101);
    long in_desc = 0;
    for (const Section* n : nodes) in_desc += n->get_bool("in_descriptor", true) ? 1 : 0;
    put_record(&desc, 0x01, sig);
    if (unknown) put_record(&desc, 0x20, {1, 2, 3, 4, 5});
    put_record(&desc, 0x02, {static_cast<uint8_t>(cid), static_cast<uint8_t>(cid >> 8)});
    put_record(&desc, 0x03, {static_cast<uint8_t>(s.get_long("node_count", in_desc))});
    for (const Section* n : nodes) {
      if (!n->get_bool("in_descriptor", true)) continue;
      std::vector<uint8_t> rec;
      if (!build_node_record(*n, unknown, &rec, error)) return false;
      put_record(&desc, 0xF0, rec);
      if (unknown) put_record(&desc, 0x7E, {});
    }
  }
  const long cut = s.get_long("truncate", -1);
  if (cut >= 0 && static_cast<std::size_t>(cut) < desc.size()) desc.resize(cut);
  config->descriptor = std::move(desc);

  // One controller per device: the nodes that name one, else a single plain controller.
  for (const Section* n : nodes) {
    const long dev = n->get_long("device", -1);
    if (dev < 0) continue;
    IpmiController c;
    c.device = static_cast<int>(dev);
    c.has_node = true;
    c.standalone = static_cast<uint8_t>(n->get_long("standalone", 0));
    c.logical_id = static_cast<uint8_t>(n->get_long("logical_id", 0));
    c.partition = static_cast<uint8_t>(n->get_long("partition", 0));
    if (!section_user_bytes(n, base, &c.user, error)) return false;
    if (!config->controllers.emplace(c.device, c).second) {
      *error = "[node] line " + std::to_string(n->line) + ": device " + std::to_string(dev) +
               " given twice";
      return false;
    }
  }
  if (config->controllers.empty()) {
    IpmiController c;
    c.user = base;
    config->controllers.emplace(0, c);
  }

  for (const Section* f : scenario.all("fault")) {
    IpmiFault fault;
    fault.device = static_cast<int>(f->get_long("device", -1));
    const std::string cmd = f->get_or("command", "any");
    fault.command = command_code(cmd);
    if (fault.command < 0 && cmd != "any") {
      *error = "[fault] line " + std::to_string(f->line) + ": unknown command " + cmd;
      return false;
    }
    fault.kind = f->get_or("kind", "silent");
    static const char* kKinds[] = {"silent",     "event", "other_command", "other_netfn",
                                   "completion", "short", "zero_offset"};
    if (std::find(std::begin(kKinds), std::end(kKinds), fault.kind) == std::end(kKinds)) {
      *error = "[fault] line " + std::to_string(f->line) + ": unknown kind " + fault.kind;
      return false;
    }
    fault.code = static_cast<uint8_t>(f->get_long("code", 0xC0));
    fault.skip = f->get_long("skip", 0);
    fault.times = f->get_long("times", 0);
    config->faults.push_back(fault);
  }
  return true;
}

IpmiAnswer answer_request(IpmiConfig& config, int device, uint8_t netfn, uint8_t cmd,
                          const uint8_t* data, std::size_t len) {
  IpmiAnswer a;
  a.netfn = static_cast<uint8_t>(netfn | 1);
  a.cmd = cmd;
  const auto it = config.controllers.find(device);
  const IpmiController* c = it == config.controllers.end() ? nullptr : &it->second;
  IpmiFault* fault = matching_fault(config, device, cmd);
  const std::string kind = fault ? fault->kind : "";

  if (kind == "silent") {
    a.silent = true;
    return a;
  }
  if (kind == "completion") {
    a.data = {fault->code};
    return a;
  }
  if (kind == "short") {
    a.data = {0x00};
    return a;
  }
  a.event_first = kind == "event";
  if (kind == "other_command") a.cmd = static_cast<uint8_t>(cmd + 1);
  if (kind == "other_netfn") a.netfn = static_cast<uint8_t>((netfn | 1) + 2);

  if (netfn == kNetfnOemAccount && cmd == kCmdGetAccount && c) {
    a.data = {0x00};
    a.data.insert(a.data.end(), c->user.begin(), c->user.end());
  } else if (netfn == kNetfnComplex && cmd == kCmdReadComplex) {
    a.data = read_chunk(config, data, len, kind == "zero_offset");
  } else if (netfn == kNetfnComplex && cmd == kCmdLocalNodeInfo) {
    if (c && c->has_node && config.complex)
      a.data = {0x00, c->standalone, c->logical_id, c->partition};
    else
      a.data = {kCcInvalidCommand};
  } else {
    a.data = {kCcInvalidCommand};
  }
  return a;
}

}  // namespace orvsim
