// Stand-ins for the hypervisor's network tools, one program called by four names:
//
//   esxcfg-nics -l           the host's NICs, name first
//   esxcfg-vswitch -l        standard switches, their uplinks and port groups
//   esxcfg-vmknic -l         VMkernel interfaces: name, port group, "IPv4", address, netmask
//   esxcli network vswitch standard add|remove -v SWITCH
//   esxcli network vswitch standard uplink add -u NIC -v SWITCH
//   esxcli network vswitch standard portgroup add -p PORTGROUP -v SWITCH
//   esxcli network ip interface add -p PORTGROUP
//   esxcli network ip interface remove -i VMK
//   esxcli network ip interface ipv4 set -i VMK -I ADDR -N NETMASK -t static|none
//
// and, for the lab itself:
//
//   esxi-lab load SCENARIO   replaces the host's state by the scenario's [esxi*] sections
//   esxi-lab show            prints the state
//
// The state lives in $ESXI_LAB_DIR (default /var/tmp/esxi-lab): state.conf, in the
// scenario format, and invocations.log, one line per call of a tool: its exit status, a
// blank and its arguments joined by single blanks. Each tool exits 0 on success and 1
// with a message on standard error on failure.
//
// Scenario sections:
//   [esxi]          nic = NAME (repeatable): the host's NICs; lab_links = yes adds every
//                   vusbN interface present here (the lab's links) after them
//   [esxi.vswitch]  name, uplink (repeatable), portgroup (repeatable)
//   [esxi.vmknic]   name, portgroup, ip, netmask (absent: "N/A")
//   [esxi.fail]     match = TEXT, count = N (0: always), message = TEXT: a call whose
//                   joined arguments contain TEXT fails (listings print nothing)
//
// Setting a VMkernel interface's address puts it on the NICs of its switch that exist
// as network interfaces here (the lab's vusbN links); removing the interface takes it off.
#include <fcntl.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "scenario.h"
#include "text.h"

namespace {

struct VSwitch {
  std::string name;
  std::vector<std::string> uplinks;
  std::vector<std::string> portgroups;
};

struct Vmknic {
  std::string name, portgroup, ip, netmask;  // ip/netmask empty: none set
};

struct FailRule {
  std::string match, message;
  long count = 0;  // 0: every time
};

struct State {
  std::vector<std::string> nics;  // as given, without the lab's links
  bool lab_links = false;
  std::vector<VSwitch> switches;
  std::vector<Vmknic> vmknics;
  std::vector<FailRule> fails;

  VSwitch* find_switch(const std::string& n) {
    for (auto& s : switches)
      if (s.name == n) return &s;
    return nullptr;
  }
  VSwitch* switch_of_pg(const std::string& pg) {
    for (auto& s : switches)
      if (std::find(s.portgroups.begin(), s.portgroups.end(), pg) != s.portgroups.end()) return &s;
    return nullptr;
  }
  Vmknic* find_vmk(const std::string& n) {
    for (auto& v : vmknics)
      if (v.name == n) return &v;
    return nullptr;
  }
  Vmknic* vmk_of_pg(const std::string& pg) {
    for (auto& v : vmknics)
      if (v.portgroup == pg) return &v;
    return nullptr;
  }
  bool has_nic(const std::string& n) const {
    auto all = all_nics();
    return std::find(all.begin(), all.end(), n) != all.end();
  }
  std::vector<std::string> all_nics() const;
};

std::string lab_dir() {
  const char* d = std::getenv("ESXI_LAB_DIR");
  return d && *d ? d : "/var/tmp/esxi-lab";
}

// The network interfaces of this namespace named vusbN, in name order.
std::vector<std::string> lab_link_names() {
  std::vector<std::string> r;
  struct if_nameindex* all = ::if_nameindex();
  if (all == nullptr) return r;
  for (auto* i = all; i->if_index != 0; ++i) {
    std::string n = i->if_name;
    if (n.size() == 5 && n.rfind("vusb", 0) == 0 && n[4] >= '0' && n[4] <= '9') r.push_back(n);
  }
  ::if_freenameindex(all);
  std::sort(r.begin(), r.end());
  return r;
}

std::vector<std::string> State::all_nics() const {
  std::vector<std::string> r = nics;
  if (lab_links)
    for (const auto& n : lab_link_names())
      if (std::find(r.begin(), r.end(), n) == r.end()) r.push_back(n);
  return r;
}

bool state_from_scenario(const orvsim::Scenario& sc, State& st) {
  st = State{};
  for (const auto* s : sc.all("esxi")) {
    for (const auto& [k, v] : s->entries)
      if (k == "nic") st.nics.push_back(v);
    st.lab_links = s->get_bool("lab_links", st.lab_links);
  }
  for (const auto* s : sc.all("esxi.vswitch")) {
    VSwitch sw;
    for (const auto& [k, v] : s->entries) {
      if (k == "name") sw.name = v;
      if (k == "uplink") sw.uplinks.push_back(v);
      if (k == "portgroup") sw.portgroups.push_back(v);
    }
    st.switches.push_back(sw);
  }
  for (const auto* s : sc.all("esxi.vmknic"))
    st.vmknics.push_back({s->get_or("name", ""), s->get_or("portgroup", ""), s->get_or("ip", ""),
                          s->get_or("netmask", "")});
  for (const auto* s : sc.all("esxi.fail"))
    st.fails.push_back({s->get_or("match", ""), s->get_or("message", "lab: failing on purpose"),
                        s->get_long("count", 0)});
  return true;
}

std::string state_text(const State& st) {
  std::ostringstream o;
  o << "[esxi]\n";
  if (st.lab_links) o << "lab_links = yes\n";
  for (const auto& n : st.nics) o << "nic = " << n << "\n";
  for (const auto& s : st.switches) {
    o << "\n[esxi.vswitch]\nname = " << s.name << "\n";
    for (const auto& u : s.uplinks) o << "uplink = " << u << "\n";
    for (const auto& p : s.portgroups) o << "portgroup = " << p << "\n";
  }
  for (const auto& v : st.vmknics) {
    o << "\n[esxi.vmknic]\nname = " << v.name << "\nportgroup = " << v.portgroup << "\n";
    if (!v.ip.empty()) o << "ip = " << v.ip << "\nnetmask = " << v.netmask << "\n";
  }
  for (const auto& f : st.fails)
    o << "\n[esxi.fail]\nmatch = " << f.match << "\ncount = " << f.count
      << "\nmessage = " << f.message << "\n";
  return o.str();
}

// The whole state under an exclusive lock, written back by save().
class Store {
 public:
  Store() {
    std::string dir = lab_dir();
    ::mkdir(dir.c_str(), 0755);
    path_ = dir + "/state.conf";
    lock_ = ::open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX);
  }
  ~Store() {
    if (lock_ >= 0) ::close(lock_);
  }
  bool load(State& st, std::string* err) {
    orvsim::Scenario sc;
    std::ifstream probe(path_);
    if (!probe) {
      st = State{};
      return true;
    }
    if (!orvsim::Scenario::load(path_, sc, err)) return false;
    return state_from_scenario(sc, st);
  }
  bool save(const State& st) {
    std::string tmp = path_ + ".new";
    {
      std::ofstream o(tmp, std::ios::trunc);
      o << state_text(st);
      if (!o) return false;
    }
    return std::rename(tmp.c_str(), path_.c_str()) == 0;
  }

 private:
  std::string path_;
  int lock_ = -1;
};

void log_call(const std::string& line, int rc) {
  std::ofstream o(lab_dir() + "/invocations.log", std::ios::app);
  o << rc << " " << line << "\n";
}

int fail(const char* tool, const std::string& msg) {
  std::fprintf(stderr, "%s: %s\n", tool, msg.c_str());
  return 1;
}

int prefix_of(const std::string& mask) {
  std::uint32_t m;
  if (!txt::parse_ipv4(mask, &m)) return -1;
  int p = 0;
  while (p < 32 && (m & (0x80000000u >> p))) ++p;
  return (p == 32 || (m << p) == 0) ? p : -1;
}

// A network interface of this network namespace (sysfs may show another one's).
bool is_lab_interface(const std::string& nic) {
  return !nic.empty() && nic.size() < IF_NAMESIZE && ::if_nametoindex(nic.c_str()) != 0;
}

// Runs ip(8) with the given arguments (no shell); true on exit status 0.
bool ip(std::vector<std::string> args, bool quiet = false) {
  args.insert(args.begin(), "ip");
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (quiet) {
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 2);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("ip", argv.data());
    _exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The lab links that carry a VMkernel interface's address.
std::vector<std::string> links_of(State& st, const Vmknic& v) {
  std::vector<std::string> r;
  if (VSwitch* sw = st.switch_of_pg(v.portgroup))
    for (const auto& u : sw->uplinks)
      if (is_lab_interface(u)) r.push_back(u);
  return r;
}

void take_address_off(State& st, const Vmknic& v) {
  int p = prefix_of(v.netmask);
  if (v.ip.empty() || p < 0) return;
  for (const auto& l : links_of(st, v))
    ip({"-4", "addr", "del", v.ip + "/" + std::to_string(p), "dev", l}, true);
}

bool put_address_on(State& st, const Vmknic& v) {
  int p = prefix_of(v.netmask);
  if (v.ip.empty() || p < 0) return true;
  for (const auto& l : links_of(st, v)) {
    if (!ip({"link", "set", l, "up"})) return false;
    if (!ip({"-4", "addr", "replace", v.ip + "/" + std::to_string(p), "dev", l})) return false;
  }
  return true;
}

std::string col(const std::string& s, std::size_t width) {
  return s + std::string(s.size() < width ? width - s.size() : 1, ' ');
}

std::string join(const std::vector<std::string>& v, const char* sep) {
  std::string r;
  for (const auto& s : v) r += (r.empty() ? "" : sep) + s;
  return r;
}

std::string mac_of(std::size_t n, int kind) {
  char b[32];
  std::snprintf(b, sizeof b, "00:50:56:%02x:%02x:%02x", kind, static_cast<unsigned>(n >> 8) & 0xff,
                static_cast<unsigned>(n) & 0xff);
  return b;
}

std::string broadcast_of(const Vmknic& v) {
  std::uint32_t a, m;
  if (!txt::parse_ipv4(v.ip, &a) || !txt::parse_ipv4(v.netmask, &m)) return "N/A";
  unsigned b = a | ~m;
  char out[20];
  std::snprintf(out, sizeof out, "%u.%u.%u.%u", b >> 24, (b >> 16) & 0xff, (b >> 8) & 0xff,
                b & 0xff);
  return out;
}

void list_nics(State& st) {
  std::printf("%s\n", (col("Name", 8) + col("PCI", 13) + col("Driver", 12) + col("Link", 5) +
                       col("Speed", 11) + col("Duplex", 7) + col("MAC Address", 18) +
                       col("MTU", 7) + "Description")
                          .c_str());
  std::vector<std::string> nics = st.all_nics();
  for (std::size_t i = 0; i < nics.size(); ++i) {
    const std::string& n = nics[i];
    bool usb = n.find("vusb") != std::string::npos;
    std::string link = "Up";
    char pci[32];
    std::snprintf(pci, sizeof pci, "0000:%02x:00.0", static_cast<unsigned>(i + 2) & 0xff);
    std::printf(
        "%s\n",
        (col(n, 8) + col(usb ? "Pseudo" : pci, 13) + col(usb ? "cdce" : "ntg3", 12) + col(link, 5) +
         col(usb ? "100Mbps" : "1000Mbps", 11) + col("Full", 7) + col(mac_of(i, usb ? 2 : 1), 18) +
         col("1500", 7) + (usb ? "Lab USB network" : "Lab Ethernet"))
            .c_str());
  }
}

void list_vswitches(State& st) {
  for (const auto& s : st.switches) {
    int used = 1 + static_cast<int>(s.uplinks.size());
    for (const auto& pg : s.portgroups)
      if (st.vmk_of_pg(pg)) ++used;
    std::printf("%s\n", (col("Switch Name", 17) + col("Num Ports", 12) + col("Used Ports", 12) +
                         col("Configured Ports", 18) + col("MTU", 8) + "Uplinks")
                            .c_str());
    std::printf("%s\n\n", (col(s.name, 17) + col("2560", 12) + col(std::to_string(used), 12) +
                           col("128", 18) + col("1500", 8) + join(s.uplinks, ","))
                              .c_str());
    std::printf("  %s\n",
                (col("PortGroup Name", 42) + col("VLAN ID", 9) + col("Used Ports", 12) + "Uplinks")
                    .c_str());
    for (const auto& pg : s.portgroups)
      std::printf("  %s\n", (col(pg, 42) + col("0", 9) + col(st.vmk_of_pg(pg) ? "1" : "0", 12) +
                             join(s.uplinks, ","))
                                .c_str());
    std::printf("\n");
  }
}

void list_vmknics(State& st) {
  std::printf("%s\n", (col("Interface", 11) + col("Port Group/DVPort/Opaque Network", 40) +
                       col("IP Family", 10) + col("IP Address", 40) + col("Netmask", 16) +
                       col("Broadcast", 16) + col("MAC Address", 18) + col("MTU", 8) +
                       col("TSO MSS", 10) + col("Enabled", 8) + col("Type", 20) + "NetStack")
                          .c_str());
  for (std::size_t i = 0; i < st.vmknics.size(); ++i) {
    const Vmknic& v = st.vmknics[i];
    bool set = !v.ip.empty();
    std::printf("%s\n", (col(v.name, 11) + col(v.portgroup, 40) + col("IPv4", 10) +
                         col(set ? v.ip : "N/A", 40) + col(set ? v.netmask : "N/A", 16) +
                         col(set ? broadcast_of(v) : "N/A", 16) + col(mac_of(i, 3), 18) +
                         col("1500", 8) + col("65535", 10) + col("true", 8) +
                         col(set ? "STATIC" : "NONE", 20) + "defaultTcpipStack")
                            .c_str());
  }
}

// Options of an esxcli command: "-x VALUE", "--long VALUE" or "--long=VALUE".
bool parse_options(const std::vector<std::string>& a, std::size_t from,
                   std::map<std::string, std::string>& out, std::string& err) {
  static const std::map<std::string, std::string> longs = {{"--vswitch-name", "-v"},
                                                           {"--uplink-name", "-u"},
                                                           {"--portgroup-name", "-p"},
                                                           {"--interface-name", "-i"},
                                                           {"--ipv4", "-I"},
                                                           {"--netmask", "-N"},
                                                           {"--type", "-t"}};
  for (std::size_t i = from; i < a.size(); ++i) {
    std::string key = a[i], value;
    bool has_value = false;
    std::size_t eq = key.find('=');
    if (key.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
      has_value = true;
    }
    auto l = longs.find(key);
    if (l != longs.end()) key = l->second;
    if (key.size() != 2 || key[0] != '-') {
      err = "Invalid option " + a[i];
      return false;
    }
    if (!has_value) {
      if (i + 1 >= a.size()) {
        err = "Missing value for option " + a[i];
        return false;
      }
      value = a[++i];
    }
    out[key] = value;
  }
  return true;
}

int esxcli(State& st, const std::vector<std::string>& a) {
  const char* me = "esxcli";
  auto is = [&](std::initializer_list<const char*> words) {
    if (a.size() < words.size()) return false;
    std::size_t i = 0;
    for (const char* w : words)
      if (a[i++] != w) return false;
    return true;
  };
  std::map<std::string, std::string> o;
  std::string err;
  auto opts = [&](std::size_t from, std::initializer_list<const char*> required) {
    if (!parse_options(a, from, o, err)) return false;
    for (const char* r : required)
      if (o[r].empty()) {
        err = std::string("Missing required parameter ") + r;
        return false;
      }
    return true;
  };

  if (is({"network", "vswitch", "standard", "uplink", "add"})) {
    if (!opts(5, {"-u", "-v"})) return fail(me, err);
    VSwitch* sw = st.find_switch(o["-v"]);
    if (!sw) return fail(me, "Unable to find vswitch " + o["-v"]);
    if (!st.has_nic(o["-u"])) return fail(me, "Unable to find physical nic " + o["-u"]);
    for (const auto& s : st.switches)
      if (std::find(s.uplinks.begin(), s.uplinks.end(), o["-u"]) != s.uplinks.end())
        return fail(me, "Uplink " + o["-u"] + " is already in use by " + s.name);
    sw->uplinks.push_back(o["-u"]);
    return 0;
  }
  if (is({"network", "vswitch", "standard", "portgroup", "add"})) {
    if (!opts(5, {"-p", "-v"})) return fail(me, err);
    VSwitch* sw = st.find_switch(o["-v"]);
    if (!sw) return fail(me, "Unable to find vswitch " + o["-v"]);
    if (st.switch_of_pg(o["-p"]))
      return fail(me, "A portgroup with the name " + o["-p"] + " already exists");
    sw->portgroups.push_back(o["-p"]);
    return 0;
  }
  if (is({"network", "vswitch", "standard", "add"})) {
    if (!opts(4, {"-v"})) return fail(me, err);
    if (st.find_switch(o["-v"]))
      return fail(me, "A vswitch with the name " + o["-v"] + " already exists");
    st.switches.push_back({o["-v"], {}, {}});
    return 0;
  }
  if (is({"network", "vswitch", "standard", "remove"})) {
    if (!opts(4, {"-v"})) return fail(me, err);
    VSwitch* sw = st.find_switch(o["-v"]);
    if (!sw) return fail(me, "Unable to find vswitch " + o["-v"]);
    for (const auto& pg : sw->portgroups)
      if (Vmknic* v = st.vmk_of_pg(pg))
        return fail(me, "Vswitch " + sw->name + " is in use by " + v->name);
    st.switches.erase(st.switches.begin() + (sw - st.switches.data()));
    return 0;
  }
  if (is({"network", "ip", "interface", "ipv4", "set"})) {
    if (!opts(5, {"-i"})) return fail(me, err);
    Vmknic* v = st.find_vmk(o["-i"]);
    if (!v) return fail(me, "Unable to find vmknic " + o["-i"]);
    std::string type = o["-t"].empty() ? "static" : o["-t"];
    Vmknic next = *v;
    if (type == "static") {
      if (!txt::is_ipv4(o["-I"])) return fail(me, "Invalid IPv4 address " + o["-I"]);
      if (prefix_of(o["-N"]) < 0) return fail(me, "Invalid netmask " + o["-N"]);
      next.ip = o["-I"];
      next.netmask = o["-N"];
    } else if (type == "none") {
      next.ip.clear();
      next.netmask.clear();
    } else {
      return fail(me, "Invalid type " + type);
    }
    take_address_off(st, *v);
    if (!put_address_on(st, next)) return fail(me, "Unable to set the address on the link");
    *v = next;
    return 0;
  }
  if (is({"network", "ip", "interface", "add"})) {
    if (!opts(4, {"-p"})) return fail(me, err);
    if (!st.switch_of_pg(o["-p"])) return fail(me, "Unable to find portgroup " + o["-p"]);
    if (st.vmk_of_pg(o["-p"]))
      return fail(me, "A vmknic for portgroup " + o["-p"] + " already exists");
    int n = 0;
    while (st.find_vmk("vmk" + std::to_string(n))) ++n;
    st.vmknics.push_back({"vmk" + std::to_string(n), o["-p"], "", ""});
    return 0;
  }
  if (is({"network", "ip", "interface", "remove"})) {
    if (!opts(4, {"-i"})) return fail(me, err);
    Vmknic* v = st.find_vmk(o["-i"]);
    if (!v) return fail(me, "Unable to find vmknic " + o["-i"]);
    take_address_off(st, *v);
    st.vmknics.erase(st.vmknics.begin() + (v - st.vmknics.data()));
    return 0;
  }
  return fail(me, "Unknown command or namespace " + join(a, " "));
}

int lab_admin(const std::vector<std::string>& a) {
  Store store;
  State st;
  std::string err;
  if (a.size() == 2 && a[0] == "load") {
    orvsim::Scenario sc;
    if (!orvsim::Scenario::load(a[1], sc, &err)) return fail("esxi-lab", err);
    state_from_scenario(sc, st);
    for (const auto& v : st.vmknics)
      if (!put_address_on(st, v))
        return fail("esxi-lab", "cannot put the address of " + v.name + " on its link");
    return store.save(st) ? 0 : fail("esxi-lab", "cannot write the state");
  }
  if (a.size() == 1 && a[0] == "show") {
    if (!store.load(st, &err)) return fail("esxi-lab", err);
    std::fputs(state_text(st).c_str(), stdout);
    return 0;
  }
  std::fprintf(stderr, "usage: esxi-lab load SCENARIO | esxi-lab show\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tool = argv[0];
  if (std::size_t slash = tool.rfind('/'); slash != std::string::npos)
    tool = tool.substr(slash + 1);
  std::vector<std::string> a(argv + 1, argv + argc);
  if (tool == "esxi-lab") return lab_admin(a);

  std::string line = tool;
  for (const auto& s : a) line += " " + s;

  Store store;
  State st;
  std::string err;
  int rc;
  if (!store.load(st, &err)) {
    rc = fail(tool.c_str(), "cannot read the host's state: " + err);
    log_call(line, rc);
    return rc;
  }

  // Failures on demand.
  for (auto it = st.fails.begin(); it != st.fails.end(); ++it) {
    if (it->match.empty() || line.find(it->match) == std::string::npos) continue;
    rc = fail(tool.c_str(), it->message);
    if (it->count > 0 && --it->count == 0) st.fails.erase(it);
    store.save(st);
    log_call(line, rc);
    return rc;
  }

  bool listing = a.size() == 1 && a[0] == "-l";
  if (tool == "esxcfg-nics" && listing) {
    list_nics(st);
    rc = 0;
  } else if (tool == "esxcfg-vswitch" && listing) {
    list_vswitches(st);
    rc = 0;
  } else if (tool == "esxcfg-vmknic" && listing) {
    list_vmknics(st);
    rc = 0;
  } else if (tool == "esxcli") {
    rc = esxcli(st, a);
    if (rc == 0 && !store.save(st)) rc = fail(tool.c_str(), "cannot write the host's state");
  } else {
    rc = fail(tool.c_str(), "unsupported arguments: " + line);
  }
  std::fflush(stdout);
  log_call(line, rc);
  return rc;
}
