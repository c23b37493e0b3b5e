// The one-time model download: libcurl with the certificates checked, a SHA-256 of the body and a
// temporary file renamed into place only when the digest matches.
#include <curl/curl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "stems/stems.h"

#ifndef QV_STEM_URL
#define QV_STEM_URL ""
#endif
#ifndef QV_STEM_SHA256
#define QV_STEM_SHA256 ""
#endif
#ifndef QV_STEM_MAKER
#define QV_STEM_MAKER ""
#endif

namespace stems {

namespace {

constexpr size_t readBuf = 1048576;
constexpr int64_t slack = 1048576;  // what a body may run past its expected size

// Makes each prefix that ends before a slash, then the whole path: "/a/b" gives "/a" and "/a/b".
// An empty path makes nothing and fails at the stat below.
bool makeDirs(const std::string& d) {
  for (size_t i = 1; i <= d.size(); i++) {
    if (i < d.size() && d[i] != '/') continue;
    const std::string part = d.substr(0, i);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  // EEXIST also comes back for a plain file of that name, so the end result has to be a directory.
  struct stat st;
  return ::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Lower-case digits, high half first: the byte 0xaf gives "af". The digest is compared as text, so
// the expected one must be lower-case as well.
std::string hex(const unsigned char* p, unsigned n) {
  static const char* h = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; i++) {
    s += h[p[i] >> 4];
    s += h[p[i] & 15];
  }
  return s;
}

// What the transfer's callbacks share. The body arrives in curl's pieces; they are gathered into
// 1 MiB writes, and the stop question is asked before each piece is taken.
struct xfer {
  const std::function<bool()>* stopped;
  const std::function<void(double)>* progress;
  CURL* c = nullptr;
  FILE* f = nullptr;
  EVP_MD_CTX* md = nullptr;
  std::vector<unsigned char> buf;
  // `expected` starts as the guess and gives way to the server's length when there is one; it
  // bounds the body and scales the progress.
  int64_t total = 0, expected = 0, guess = 0;
  long status = 0;
  bool cancelled = false, bad = false, sized = false;

  bool flush() {
    if (buf.empty()) return true;
    const bool ok = std::fwrite(buf.data(), 1, buf.size(), f) == buf.size();
    buf.clear();
    return ok;
  }
};

// Taking fewer bytes than offered makes curl end the transfer with an error, so each return of 0
// is an abort; `cancelled` and `bad` tell stemDownload which kind it was.
size_t onBody(char* p, size_t one, size_t n, void* u) {
  auto& x = *static_cast<xfer*>(u);
  const size_t len = one * n;
  if (*x.stopped && (*x.stopped)()) {
    x.cancelled = true;
    return 0;
  }
  if (!x.sized) {
    // The status and the length are known once the body starts.
    x.sized = true;
    curl_easy_getinfo(x.c, CURLINFO_RESPONSE_CODE, &x.status);
    curl_off_t n = -1;
    curl_easy_getinfo(x.c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &n);
    // Without a Content-Length curl reports -1, and the guess stays.
    if (n > 0) x.expected = n;
    if (x.status != 200) {
      x.bad = true;
      return 0;
    }
  }
  // With no length given and the default guess of 168700000, the body may reach 169748576 bytes
  // before it is refused.
  if (x.total + int64_t(len) > x.expected + slack) {
    x.bad = true;
    return 0;
  }
  x.buf.insert(x.buf.end(), p, p + len);
  if (x.buf.size() >= readBuf && !x.flush()) {
    x.bad = true;
    return 0;
  }
  EVP_DigestUpdate(x.md, p, len);
  x.total += int64_t(len);
  if (*x.progress) (*x.progress)(std::min(1.0, double(x.total) / double(x.expected)));
  return len;
}

// Asked between pieces too, so a server that stalls is left when the job stops.
int onTick(void* u, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& x = *static_cast<xfer*>(u);
  if (*x.stopped && (*x.stopped)()) {
    x.cancelled = true;
    return 1;
  }
  return 0;
}

}  // namespace

dlSource stemSource() {
  dlSource s;
  s.url = QV_STEM_URL;
  s.sha = QV_STEM_SHA256;
  s.maker = QV_STEM_MAKER;
  return s;
}

// Blocks until the transfer ends. Returns "" when the model is in place, "cancelled" when
// `stopped` said so, otherwise "download failed"; the temporary file is removed on each failure
// after its creation.
std::string stemDownload(const dlSource& src, const std::string& dir, const std::function<bool()>& stopped,
                         const std::function<void(double)>& progress) {
  static const std::string failed = "download failed";
  if (src.url.empty() || !makeDirs(dir)) return failed;
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* c = curl_easy_init();
  if (!c) return failed;
  std::string tmp = dir + "/htdemucs.onnx.XXXXXX.part";
  // The 5 is the length of ".part", which follows the six X that mkstemps fills in. The file lies
  // in the target folder, so the final rename stays on one file system and replaces the name in
  // one step.
  int fd = ::mkstemps(tmp.data(), 5);
  if (fd < 0) {
    curl_easy_cleanup(c);
    return failed;
  }
  xfer x;
  x.c = c;
  x.stopped = &stopped;
  x.progress = &progress;
  x.f = ::fdopen(fd, "wb");
  x.md = EVP_MD_CTX_new();
  x.guess = src.guess > 0 ? src.guess : 168700000;
  x.expected = x.guess;
  // Cleans up after a failure and hands its text back. Once fdopen succeeds the FILE owns the
  // descriptor, so just one of the two is closed. It frees the digest context, so it must not run
  // after that was freed further down.
  auto drop = [&](const std::string& e) {
    if (x.f) std::fclose(x.f);
    else ::close(fd);
    ::unlink(tmp.c_str());
    EVP_MD_CTX_free(x.md);
    return e;
  };
  if (!x.f || !x.md || EVP_DigestInit_ex(x.md, EVP_sha256(), nullptr) != 1) {
    curl_easy_cleanup(c);
    return drop(failed);
  }
  x.buf.reserve(readBuf + 65536);
  curl_slist* hs = curl_slist_append(nullptr, "User-Agent: quorvane");
  curl_easy_setopt(c, CURLOPT_URL, src.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hs);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!src.ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, src.ca.c_str());
  // The limit is in seconds and covers the whole transfer. The lower clamp gives 1 ms, since curl
  // takes 0 as no limit at all.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(std::clamp(src.limit, 0.001, 1e6) * 1000));
  // Keeps curl from using signals for timeouts, which does not go with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, long(readBuf));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onTick);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
  // curl calls onTick only with this switched to 0.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  const CURLcode r = curl_easy_perform(c);
  long status = 0;
  // Asked again here because a response without a body never reaches onBody.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(hs);
  curl_easy_cleanup(c);
  // Checked before the result code: a cancelled transfer is a curl error too and would be reported
  // as a failed one.
  if (x.cancelled) return drop("cancelled");
  // The flush writes the tail, less than 1 MiB, that onBody had left in the buffer.
  if (r != CURLE_OK || status != 200 || x.bad || !x.flush()) return drop(failed);
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned dn = 0;
  if (EVP_DigestFinal_ex(x.md, d, &dn) != 1 || hex(d, dn) != src.sha) return drop(failed);
  EVP_MD_CTX_free(x.md);
  x.md = nullptr;
  // On the disk before it takes the model's name: a power cut must not leave a named, empty model.
  const bool synced = std::fflush(x.f) == 0 && ::fsync(::fileno(x.f)) == 0;
  // The file is closed even when the sync failed; either failure keeps the model from getting its
  // name.
  const bool closed = std::fclose(x.f) == 0 && synced;
  x.f = nullptr;
  if (!closed || ::rename(tmp.c_str(), (dir + "/htdemucs.onnx").c_str()) != 0) {
    ::unlink(tmp.c_str());
    return failed;
  }
  return "";
}

}  // namespace stems
