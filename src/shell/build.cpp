// The build and version texts.
#include "build_info.h"
#include "shell/shell.h"

namespace shell {

// Shortens the revision and time set at build time and joins them with version, architecture and
// toolchain into one line.
static const char* versionText = QV_VERSION;

// A modified tree marks a non-empty revision: "0123456789" becomes "0123456+". A time under 10
// characters gives an empty date.
std::pair<std::string, std::string> buildInfoOf(const std::string& rev, const std::string& modified,
                                                const std::string& time) {
  std::string r = rev.substr(0, 7);
  if (!r.empty() && modified == "true") r += "+";
  std::string d = time.size() > 9 ? time.substr(0, 10) : "";
  return {r, d};
}

std::pair<std::string, std::string> buildInfo() {
  return buildInfoOf(QV_VCS_REVISION, QV_VCS_MODIFIED, QV_VCS_TIME);
}

// Without a revision the whole bracket is left out, the date included.
std::string versionInfoOf(const std::string& rev, const std::string& date) {
  std::string s = std::string("quorvane ") + versionText;
  if (!rev.empty()) s += " (" + rev + ", " + date + ")";
  return s + " linux " + QV_ARCH + " " + QV_TOOLCHAIN;
}

std::string versionInfo() {
  auto [r, d] = buildInfo();
  return versionInfoOf(r, d);
}

}  // namespace shell
