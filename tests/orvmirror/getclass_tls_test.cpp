// The GetClass client's certificate checks against the lab controller over the lab link:
// once HTTPS is chosen, a controller certificate from another CA, or one that does not
// name the controller's address, is refused by the transfer itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "diag_log.h"
#include "getclass_client.h"
#include "settings.h"

namespace {

const std::string kSrc = ORV_SOURCE_DIR;
const std::string kBin = ORV_BINARY_DIR;
const std::string kTls = "/etc/cim/nuv/lab-tls";
const char kHostAddr[] = "169.254.95.101";

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

std::string read_file(const char* path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A certificate for key KEY with subject alternative names SAN, signed by CA/CAKEY.
std::string make_cert(const std::string& name, const std::string& ca, const std::string& ca_key,
                      const std::string& san) {
  std::string base = "/tmp/" + name;
  std::string cmd =
      "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out " + base +
      ".key 2>/dev/null && "
      "openssl req -new -key " +
      base + ".key -subj /CN=orv -out " + base +
      ".csr 2>/dev/null && "
      "printf 'subjectAltName = " +
      san + "\\nextendedKeyUsage = serverAuth\\n' > " + base +
      ".ext && "
      "openssl x509 -req -in " +
      base + ".csr -CA " + ca + " -CAkey " + ca_key + " -CAcreateserial -CAserial " + base +
      ".srl -days 2 -sha256 -extfile " + base + ".ext -out " + base + ".pem 2>/dev/null";
  return sh(cmd) == 0 ? base : "";
}

class Controller {
 public:
  // The controller's CIM side with the given certificate (path without .pem/.key).
  explicit Controller(const std::string& cert) {
    std::string scenario = "/tmp/tls-scenario.conf";
    std::ofstream(scenario) << "[orv]\n\n[ipmi]\n\n[cim]\ncert = " << cert << ".pem\nkey = " << cert
                            << ".key\n";
    std::remove("/tmp/tls.ready");
    pid_ = fork();
    if (pid_ == 0) {
      std::string net = kSrc + "/lab/net/net", orvsim = kBin + "/lab/bin/orvsim";
      execl(net.c_str(), net.c_str(), "orv", orvsim.c_str(), scenario.c_str(), "--ready-file",
            "/tmp/tls.ready", nullptr);
      _exit(127);
    }
    for (int i = 0; i < 2000; ++i) {
      struct stat st;
      if (stat("/tmp/tls.ready", &st) == 0) {
        ready_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool ready() const { return ready_; }
  ~Controller() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
  bool ready_ = false;
};

class GetClassTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(sh(kSrc + "/lab/net/net up 1 && " + kSrc + "/lab/tls/make-certs " + kTls +
                 " --install && cp " + kSrc +
                 "/lab/etc/orv.conf /etc/cim/nuv/orv.conf && chmod 600 /etc/cim/nuv/orv.conf && touch /tmp/NUVORVLOG"),
              0);
    orv::settings_reload();
    // A CA of strangers with a certificate for the right address, and a lab certificate
    // for another link's address only.
    ASSERT_EQ(sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "
                 "/tmp/stranger-ca.key "
                 "2>/dev/null && openssl req -x509 -new -key /tmp/stranger-ca.key -subj '/CN=ORV "
                 "lab CA' -days 2 "
                 "-addext basicConstraints=critical,CA:TRUE -out /tmp/stranger-ca.pem 2>/dev/null"),
              0);
    stranger_ =
        make_cert("stranger", "/tmp/stranger-ca.pem", "/tmp/stranger-ca.key", "IP:169.254.95.118");
    other_name_ = make_cert("other-name", kTls + "/ca.pem", kTls + "/ca.key", "IP:169.254.96.118");
    ASSERT_FALSE(stranger_.empty());
    ASSERT_FALSE(other_name_.empty());
  }
  static std::string stranger_, other_name_;
};

std::string GetClassTls::stranger_;
std::string GetClassTls::other_name_;

char* fetch() { return get_class(kHostAddr, "/dev/ipmi0", "root/cimv2", "CIM_Fan"); }

TEST_F(GetClassTls, OnlyTheLabCaAndTheControllersAddressPass) {
  {
    Controller c(kTls + "/server");
    ASSERT_TRUE(c.ready());
    char* text = fetch();
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("<CLASS NAME=\"CIM_Fan\""), std::string::npos);
    std::free(text);
    EXPECT_NE(read_file(orv::kDiagLogFile).find("init_connection   5989 https\n"),
              std::string::npos);
  }
  // HTTPS stays chosen for the rest of the run; each transfer checks the certificate.
  struct Case {
    const char* what;
    std::string cert;
  } cases[] = {{"another CA", stranger_}, {"another address", other_name_}};
  for (const Case& k : cases) {
    Controller c(k.cert);
    ASSERT_TRUE(c.ready()) << k.what;
    EXPECT_EQ(fetch(), nullptr) << k.what;
  }
  Controller c(kTls + "/server");
  ASSERT_TRUE(c.ready());
  char* text = fetch();
  EXPECT_NE(text, nullptr) << "the lab certificate passes again";
  std::free(text);
}

}  // namespace
