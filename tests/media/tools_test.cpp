// Interchange with the standard tools: files made by sox, ffmpeg, flac, oggenc, opusenc and lame
// are read right, and the files we write are accepted by flac, sox, ffprobe and opusdec. Each
// test skips when its tool is not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "helpers.h"
#include "media/codec.h"

using namespace media;

namespace {

constexpr int rate = 44100;
constexpr size_t frames = 66150;  // 1.5 s: not a whole number of FLAC or MP3 blocks

#define NEED(tool) \
  if (!mt::haveTool(tool)) GTEST_SKIP() << tool " is not installed"

// The shared source: a 16-bit stereo WAV of our own, whose samples the WAV tests pin down.
struct source {
  mt::tempDir dir;
  std::string wav, mono;
  std::vector<std::vector<float>> ch;  // its samples as read back
  source() {
    auto m = mt::music(2, frames, rate, 0.7);
    wav = dir / "src.wav";
    mono = dir / "mono.wav";
    mt::writeFile(wav, mt::wav(m, 16, rate));
    mt::writeFile(mono, mt::wav({m[0]}, 16, rate));
    pcm p;
    decodeWav(mt::readFile(wav), p);
    ch = p.ch;
  }
};
source& src() {
  static source s;
  return s;
}

pcm decodeFile(const std::string& path, std::string* err = nullptr) {
  pcm p;
  std::string e = decodePCM(mt::readFile(path), p);
  if (err) *err = e;
  EXPECT_EQ(e, "") << path;
  return p;
}

std::string q(const std::string& path) { return "'" + path + "'"; }

struct toolCase {
  const char* name;
  const char* tool;
  std::string cmd;  // {in} and {out} are replaced
  const char* ext;
};

std::string fill(std::string cmd, const std::string& in, const std::string& out) {
  for (auto [key, val] : {std::pair{"{in}", in}, std::pair{"{out}", out}}) {
    for (size_t at; (at = cmd.find(key)) != std::string::npos;) cmd.replace(at, std::strlen(key), q(val));
  }
  return cmd;
}

std::string make(const toolCase& c, const std::string& in) {
  std::string out = src().dir / (std::string(c.name) + c.ext);
  for (auto& ch : out)
    if (ch == ' ') ch = '_';
  EXPECT_TRUE(mt::run(fill(c.cmd, in, out))) << c.cmd;
  return out;
}

// ---- WAV and AIFF from sox and ffmpeg: exact for every widening of 16-bit samples ----

TEST(ToolFiles, WavAndAiffAreExact) {
  struct c {
    toolCase t;
    int chans;
    uint16_t wavFormat;  // the format code the tool writes at byte 20 (0 = not a WAV)
  } cases[] = {
      {{"sox 16", "sox", "sox {in} -b 16 {out}", ".wav"}, 2, 1},
      {{"sox 24 extensible", "sox", "sox {in} -b 24 {out}", ".wav"}, 2, 0xFFFE},
      {{"sox 32 extensible", "sox", "sox {in} -b 32 {out}", ".wav"}, 2, 0xFFFE},
      {{"sox float", "sox", "sox {in} -e floating-point -b 32 {out}", ".wav"}, 2, 3},
      {{"sox double", "sox", "sox {in} -e floating-point -b 64 {out}", ".wav"}, 2, 3},
      {{"sox mono", "sox", "sox {in} -b 16 {out} remix 1", ".wav"}, 1, 1},
      {{"ffmpeg 16 with list", "ffmpeg", "ffmpeg -loglevel error -y -i {in} -c:a pcm_s16le {out}", ".wav"}, 2, 1},
      {{"ffmpeg 24", "ffmpeg", "ffmpeg -loglevel error -y -i {in} -c:a pcm_s24le {out}", ".wav"}, 2, 0xFFFE},
      {{"ffmpeg 32", "ffmpeg", "ffmpeg -loglevel error -y -i {in} -c:a pcm_s32le {out}", ".wav"}, 2, 0xFFFE},
      {{"ffmpeg float", "ffmpeg", "ffmpeg -loglevel error -y -i {in} -c:a pcm_f32le {out}", ".wav"}, 2, 0xFFFE},
      {{"ffmpeg double", "ffmpeg", "ffmpeg -loglevel error -y -i {in} -c:a pcm_f64le {out}", ".wav"}, 2, 0xFFFE},
      {{"ffmpeg mono", "ffmpeg", "ffmpeg -loglevel error -y -i {in} -af 'pan=mono|c0=c0' -c:a pcm_s16le {out}", ".wav"}, 1, 1},
      {{"sox aiff 16", "sox", "sox {in} -b 16 {out}", ".aiff"}, 2, 0},
      {{"sox aiff 24", "sox", "sox {in} -b 24 {out}", ".aiff"}, 2, 0},
      {{"sox aiff 32", "sox", "sox {in} -b 32 {out}", ".aiff"}, 2, 0},
      {{"sox aifc", "sox", "sox {in} -b 16 {out}", ".aifc"}, 2, 0},
      {{"ffmpeg aiff 16", "ffmpeg", "ffmpeg -loglevel error -y -i {in} {out}", ".aiff"}, 2, 0},
      {{"ffmpeg aiff 24", "ffmpeg", "ffmpeg -loglevel error -y -i {in} -c:a pcm_s24be {out}", ".aiff"}, 2, 0},
      {{"ffmpeg aifc sowt", "ffmpeg", "ffmpeg -loglevel error -y -i {in} -c:a pcm_s16le {out}", ".aiff"}, 2, 0},
      {{"ffmpeg aifc fl32", "ffmpeg", "ffmpeg -loglevel error -y -i {in} -c:a pcm_f32be {out}", ".aiff"}, 2, 0},
      {{"ffmpeg aifc fl64", "ffmpeg", "ffmpeg -loglevel error -y -i {in} -c:a pcm_f64be {out}", ".aiff"}, 2, 0},
  };
  int ran = 0;
  for (auto& x : cases) {
    if (!mt::haveTool(x.t.tool)) continue;
    SCOPED_TRACE(x.t.name);
    ran++;
    std::string path = make(x.t, src().wav);
    bytes b = mt::readFile(path);
    if (x.wavFormat) {
      ASSERT_GE(b.size(), 22u);
      EXPECT_EQ(b[20] | b[21] << 8, x.wavFormat);
    }
    pcm p = decodeFile(path);
    EXPECT_EQ(p.sr, rate);
    ASSERT_EQ(p.ch.size(), size_t(x.chans));
    for (int c = 0; c < x.chans; c++) ASSERT_EQ(p.ch[size_t(c)], src().ch[size_t(c)]);
  }
  if (!ran) GTEST_SKIP() << "neither sox nor ffmpeg is installed";
}

TEST(ToolFiles, EightBitAndCompandedWav) {
  NEED("sox");
  // Narrower forms lose precision; they must stay within one step of the narrow form: 1/128 for
  // 8 bits, and for the companded forms a sixteenth of the value plus the finest step.
  struct c {
    const char* name;
    std::string args;
    double absolute, relative;
  } cases[] = {
      {"unsigned 8", "-e unsigned -b 8", 1.0 / 128, 0},
      {"a-law", "-e a-law", 1.0 / 1024, 1.0 / 16},
      {"mu-law", "-e mu-law", 1.0 / 1024, 1.0 / 16},
  };
  for (auto& x : cases) {
    SCOPED_TRACE(x.name);
    std::string out = src().dir / (std::string(x.name) + ".wav");
    for (auto& ch : out)
      if (ch == ' ') ch = '_';
    ASSERT_TRUE(mt::run("sox -D " + q(src().wav) + " " + x.args + " " + q(out)));
    pcm p = decodeFile(out);
    ASSERT_EQ(p.ch.size(), 2u);
    ASSERT_EQ(p.ch[0].size(), frames);
    double worst = 0;
    for (size_t i = 0; i < frames; i++) {
      double a = src().ch[0][i];
      worst = std::max(worst, std::abs(p.ch[0][i] - a) / (x.absolute + x.relative * std::abs(a)));
    }
    EXPECT_LE(worst, 1.0);
  }
}

// ---- FLAC from the flac tool: bit-identical to flac -d ----

TEST(ToolFiles, FlacMatchesTheReferenceDecoder) {
  NEED("flac");
  NEED("sox");
  std::string s24 = src().dir / "s24.wav", s32 = src().dir / "s32.wav", s8 = src().dir / "s8.wav";
  ASSERT_TRUE(mt::run("sox " + q(src().wav) + " -b 24 " + q(s24) + " gain -n -0.1"));
  ASSERT_TRUE(mt::run("sox " + q(src().wav) + " -b 32 " + q(s32) + " gain -n -0.1"));
  ASSERT_TRUE(mt::run("sox -D " + q(src().wav) + " -b 8 " + q(s8)));
  struct c {
    const char* name;
    std::string in, args;
  } cases[] = {
      {"level 0", src().wav, "-0"},
      {"level 1", src().wav, "-1"},
      {"level 2", src().wav, "-2"},
      {"level 3", src().wav, "-3"},
      {"level 4", src().wav, "-4"},
      {"level 5", src().wav, "-5"},
      {"level 6", src().wav, "-6"},
      {"level 7", src().wav, "-7"},
      {"level 8", src().wav, "-8"},
      {"mono", src().mono, "-5"},
      {"24-bit", s24, "-8"},
      {"24-bit fast", s24, "-0"},
      {"32-bit", s32, "-5"},
      {"8-bit", s8, "-5"},
      {"order 32, large blocks", src().wav, "--lax -l 32 -b 16384 -r 15"},
      {"small blocks, exhaustive", src().wav, "-8 -b 192 -e -p"},
      {"independent channels", src().wav, "-5 -m --no-mid-side"},
      {"odd block size", src().wav, "-5 -b 1000"},
  };
  for (auto& x : cases) {
    SCOPED_TRACE(x.name);
    std::string f = src().dir / "t.flac", ref = src().dir / "ref.wav";
    ASSERT_TRUE(mt::run("flac -s -f " + x.args + " -o " + q(f) + " " + q(x.in))) << x.args;
    ASSERT_TRUE(mt::run("flac -s -f -d -o " + q(ref) + " " + q(f)));
    pcm want, got;
    ASSERT_EQ(decodeWav(mt::readFile(ref), want), "");
    ASSERT_EQ(decodeFlac(mt::readFile(f), got), "");
    EXPECT_EQ(got.sr, want.sr);
    ASSERT_EQ(got.ch.size(), want.ch.size());
    for (size_t c = 0; c < want.ch.size(); c++) ASSERT_EQ(got.ch[c], want.ch[c]) << "channel " << c;
  }
}

TEST(ToolFiles, TruncatedFlacKeepsTheWholeFrames) {
  NEED("flac");
  std::string f = src().dir / "cut.flac";
  ASSERT_TRUE(mt::run("flac -s -f -5 -o " + q(f) + " " + q(src().wav)));
  bytes b = mt::readFile(f);
  b.resize(b.size() * 6 / 10);
  pcm p;
  ASSERT_EQ(decodeFlac(b, p), "");
  EXPECT_GT(p.ch[0].size(), frames / 3);
  EXPECT_LT(p.ch[0].size(), frames);
  EXPECT_EQ(p.ch[0].size() % 4096, 0u);
  for (size_t i = 0; i < p.ch[0].size(); i++) ASSERT_EQ(p.ch[1][i], src().ch[1][i]);
}

// Frames as a tool decodes them: the byte count of its 32-bit float output over the channels.
long ffmpegFrames(const std::string& path, int chans) {
  std::string out = src().dir / "count.raw";
  if (!mt::run("ffmpeg -loglevel error -y -i " + q(path) + " -f f32le -c:a pcm_f32le " + q(out))) return -1;
  return long(mt::readFile(out).size() / 4 / size_t(chans));
}

// ---- lossy formats: rate, channels, length, and the same sound ----

struct lossyCase {
  toolCase t;
  bool mono;
  double sr;
  long length;  // expected frames; -1: not checked exactly
  long slack;
};

void checkLossy(const lossyCase& x) {
  SCOPED_TRACE(x.t.name);
  std::string path = make(x.t, x.mono ? src().mono : src().wav);
  pcm p = decodeFile(path);
  EXPECT_EQ(p.sr, x.sr);
  ASSERT_EQ(p.ch.size(), x.mono ? 1u : 2u);
  long want = x.length >= 0 ? x.length : long(std::lround(double(frames) * x.sr / rate));
  EXPECT_NEAR(double(p.ch[0].size()), double(want), double(x.slack));
  // Compare against the source at the decoded rate, allowing a small codec delay.
  auto ref = x.sr == rate ? src().ch[0] : resample(src().ch[0], rate, x.sr);
  double best = 0;
  for (size_t lag = 0; lag < 2000 && lag < p.ch[0].size(); lag += 1) {
    best = std::max(best, mt::correlation(ref, p.ch[0], lag));
    if (best > 0.98) break;
  }
  EXPECT_GT(best, 0.95);
}

TEST(ToolFiles, OggVorbis) {
  lossyCase cases[] = {
      {{"oggenc", "oggenc", "oggenc -Q -q 4 -o {out} {in}", ".ogg"}, false, rate, frames, 0},
      {{"oggenc mono", "oggenc", "oggenc -Q -q 4 -o {out} {in}", ".ogg"}, true, rate, frames, 0},
      {{"ffmpeg vorbis", "ffmpeg", "ffmpeg -loglevel error -y -i {in} -c:a libvorbis -q:a 4 {out}", ".ogg"}, false, rate, frames, 0},
      {{"sox vorbis", "sox", "sox {in} {out}", ".ogg"}, false, rate, frames, 0},
  };
  int ran = 0;
  for (auto& x : cases)
    if (mt::haveTool(x.t.tool)) {
      ran++;
      checkLossy(x);
    }
  if (!ran) GTEST_SKIP() << "no Vorbis encoder installed";
}

TEST(ToolFiles, OggVorbisIdenticalChannelsGiveMono) {
  NEED("oggenc");
  NEED("sox");
  std::string dual = src().dir / "dual.wav", out = src().dir / "dual.ogg";
  ASSERT_TRUE(mt::run("sox " + q(src().wav) + " " + q(dual) + " remix 1 1"));
  ASSERT_TRUE(mt::run("oggenc -Q -q 4 -o " + q(out) + " " + q(dual)));
  EXPECT_EQ(decodeFile(out).ch.size(), 1u);
}

// Audio packets may share the last header page (encoders other than oggenc pack them so); those
// samples belong to the stream. The fixture is an oggenc file whose first audio page is folded
// into the header page, every packet and granule position kept.
TEST(ToolFiles, OggVorbisAudioOnTheHeaderPage) {
  NEED("oggenc");
  NEED("ffmpeg");
  std::string plain = src().dir / "plain.ogg", packed = src().dir / "packed.ogg";
  ASSERT_TRUE(mt::run("oggenc -Q -q 2 -o " + q(plain) + " " + q(src().wav)));
  bytes orig = mt::readFile(plain);
  auto ps = mt::oggPages(orig);
  ASSERT_EQ(mt::oggStream(ps), orig);  // the page writer reproduces the encoder's pages
  size_t a = 1;
  while (a < ps.size() && ps[a].granule == 0) a++;
  ASSERT_LT(a, ps.size());
  ASSERT_EQ(ps[a].flags & 1, 0);  // the first audio page starts with a whole packet
  ASSERT_LE(ps[a - 1].lacing.size() + ps[a].lacing.size(), 255u);
  auto& head = ps[a - 1];
  head.lacing.insert(head.lacing.end(), ps[a].lacing.begin(), ps[a].lacing.end());
  head.body.insert(head.body.end(), ps[a].body.begin(), ps[a].body.end());
  head.granule = ps[a].granule;
  ps.erase(ps.begin() + ptrdiff_t(a));
  for (size_t i = a; i < ps.size(); i++) ps[i].seq--;
  mt::writeFile(packed, mt::oggStream(ps));

  pcm want, got;
  ASSERT_EQ(decodeVorbis(orig, want), "");
  ASSERT_EQ(decodePCM(mt::readFile(packed), got), "");
  EXPECT_EQ(got.sr, rate);
  ASSERT_EQ(got.ch.size(), 2u);
  EXPECT_EQ(long(got.ch[0].size()), ffmpegFrames(packed, 2));
  ASSERT_EQ(got.ch[0].size(), want.ch[0].size());
  for (size_t c = 0; c < 2; c++) EXPECT_EQ(got.ch[c], want.ch[c]) << "channel " << c;
}

// A chain whose second link runs at half the rate: the second link is the same music, brought
// to the first link's rate rather than played an octave low at half speed.
// Streams joined from two files, the second at half the rate: the second part is the same music,
// brought to the first part's rate rather than played an octave low at half speed. Ogg chains
// links; MP3 frames simply follow each other (the second file's gapless note is not read, so
// its length is known only to within the encoder's delay).
TEST(ToolFiles, JoinedStreamsChangingRate) {
  NEED("sox");
  struct c {
    const char* name;
    const char* tool;
    std::string cmd;
    double slack;
  } cases[] = {
      // The links of a chain differ in serial number; oggenc picks one from the clock and its
      // process id, which two quick runs can share (the second link then reads as packets of
      // the first), so each link is given its own.
      {"vorbis", "oggenc", "oggenc -Q -q 4 -s {serial} -o {out} {in}", 2},
      {"mp3", "lame", "lame --quiet -b 128 {in} {out}", 6000},
  };
  std::string half = src().dir / "half.wav", a = src().dir / "link1", b = src().dir / "link2";
  ASSERT_TRUE(mt::run("sox " + q(src().wav) + " -r 22050 " + q(half)));
  int ran = 0;
  for (auto& x : cases) {
    if (!mt::haveTool(x.tool)) continue;
    ran++;
    SCOPED_TRACE(x.name);
    auto link = [&](const char* serial) {
      std::string cmd = x.cmd;
      if (size_t at = cmd.find("{serial}"); at != std::string::npos) cmd.replace(at, 8, serial);
      return cmd;
    };
    ASSERT_TRUE(mt::run(fill(link("1"), src().wav, a)));
    ASSERT_TRUE(mt::run(fill(link("2"), half, b)));
    bytes joined = mt::readFile(a), second = mt::readFile(b);
    joined.insert(joined.end(), second.begin(), second.end());
    pcm p;
    ASSERT_EQ(decodePCM(joined, p), "");
    EXPECT_EQ(p.sr, rate);
    ASSERT_EQ(p.ch.size(), 2u);
    EXPECT_NEAR(double(p.ch[0].size()), 2.0 * frames, x.slack);
    // The second part starts within the slack of where the first ends.
    for (size_t ch = 0; ch < 2; ch++) {
      std::vector<float> later(p.ch[ch].begin() + ptrdiff_t(std::min(frames, p.ch[ch].size())), p.ch[ch].end());
      double best = 0;
      for (size_t lag = 0; lag < size_t(x.slack) && best < 0.98; lag++) best = std::max(best, mt::correlation(src().ch[ch], later, lag));
      EXPECT_GT(best, 0.95) << "channel " << ch;
    }
  }
  if (!ran) GTEST_SKIP() << "neither oggenc nor lame is installed";
}

// Two links under one serial number, the second at another rate, break the format's rule that
// links differ in serial: the second identification header would be decoded as audio of the
// first link (peaks near 1000). The file is refused; the same links with their own serials play.
TEST(ToolFiles, OneSerialForTwoLinksIsRefused) {
  NEED("sox");
  NEED("oggenc");
  std::string half = src().dir / "half1.wav", a = src().dir / "same1.ogg", b = src().dir / "same2.ogg";
  ASSERT_TRUE(mt::run("sox " + q(src().wav) + " -r 22050 " + q(half)));
  ASSERT_TRUE(mt::run(fill("oggenc -Q -q 4 -s 7 -o {out} {in}", src().wav, a)));
  ASSERT_TRUE(mt::run(fill("oggenc -Q -q 4 -s 7 -o {out} {in}", half, b)));
  bytes joined = mt::readFile(a), second = mt::readFile(b);
  joined.insert(joined.end(), second.begin(), second.end());
  pcm p;
  EXPECT_EQ(decodeVorbis(joined, p), "bad vorbis link");
  EXPECT_NE(decodePCM(joined, p), "");
  // Each link alone is fine.
  EXPECT_EQ(decodeVorbis(second, p), "");
  EXPECT_EQ(p.sr, 22050);
}

TEST(ToolFiles, OggOpus) {
  // Opus decodes at 48 kHz; the encoders resample the 44.1 kHz source and keep its duration.
  lossyCase cases[] = {
      {{"opusenc", "opusenc", "opusenc --quiet {in} {out}", ".opus"}, false, 48000, -1, 2},
      {{"opusenc mono", "opusenc", "opusenc --quiet {in} {out}", ".opus"}, true, 48000, -1, 2},
      {{"ffmpeg opus", "ffmpeg", "ffmpeg -loglevel error -y -i {in} -c:a libopus -b:a 128k {out}", ".opus"}, false, 48000, -1, 2},
  };
  int ran = 0;
  for (auto& x : cases)
    if (mt::haveTool(x.t.tool)) {
      ran++;
      checkLossy(x);
    }
  if (!ran) GTEST_SKIP() << "no Opus encoder installed";
}

TEST(ToolFiles, Mp3) {
  // With the encoder's delay and padding stated in the file, decoding is gapless.
  lossyCase cases[] = {
      {{"lame cbr", "lame", "lame --quiet -b 128 {in} {out}", ".mp3"}, false, rate, frames, 0},
      {{"lame vbr", "lame", "lame --quiet -V 2 {in} {out}", ".mp3"}, false, rate, frames, 0},
      {{"lame mono", "lame", "lame --quiet -m m -b 96 {in} {out}", ".mp3"}, true, rate, frames, 0},
      {{"ffmpeg mp3", "ffmpeg", "ffmpeg -loglevel error -y -i {in} -c:a libmp3lame -b:a 192k {out}", ".mp3"}, false, rate, frames, 0},
  };
  int ran = 0;
  for (auto& x : cases)
    if (mt::haveTool(x.t.tool)) {
      ran++;
      checkLossy(x);
    }
  if (!ran) GTEST_SKIP() << "no MP3 encoder installed";
}

// ---- bytes that are not MP3 stay refused ----

// libmpg123 finds frame syncs inside anything, so each file below once came back as a decoded
// "MP3" of noise or silence. The forged ones carry real MP3 frames as their payload, which the
// old fallback decoded for certain.
TEST(ToolFiles, Mp3OnlyWhereItsFirstFrameStands) {
  NEED("lame");
  NEED("sox");
  NEED("ffmpeg");
  std::string mp3 = src().dir / "gate.mp3", tagged = src().dir / "gate-tag.mp3", au = src().dir / "gate.au",
              caf = src().dir / "gate.caf", in55 = src().dir / "gate55.wav";
  ASSERT_TRUE(mt::run("lame --quiet -b 128 " + q(src().wav) + " " + q(mp3)));
  ASSERT_TRUE(mt::run("lame --quiet -b 128 --id3v2-only --tt 'a title' --pad-id3v2 " + q(src().wav) + " " + q(tagged)));
  ASSERT_TRUE(mt::run("sox " + q(src().wav) + " " + q(au)));
  ASSERT_TRUE(mt::run("ffmpeg -loglevel error -y -i " + q(src().wav) + " " + q(caf)));
  ASSERT_TRUE(mt::run("ffmpeg -loglevel error -y -i " + q(src().wav) + " -c:a libmp3lame -f wav " + q(in55)));
  const bytes stream = mt::readFile(mp3);
  ASSERT_GT(stream.size(), 1000u);
  const bytes tag = mt::readFile(tagged);
  ASSERT_EQ(std::string(tag.begin(), tag.begin() + 3), "ID3");

  // Integer WAVs of widths the reader does not take, holding MP3 frames as their samples.
  auto wide = [&](unsigned bits) { return mt::riff({mt::fmtChunk(1, 2, rate, bits), mt::dataChunk(stream)}); };
  // A WAV from sox with one broken header field: the sample width.
  bytes broken = mt::readFile(src().wav);
  broken[34] = 17;
  mt::builder snd, aiff, flac, extraTag;
  snd.str(".snd").be32(24).be32(uint32_t(stream.size())).be32(3).be32(rate).be32(2).raw(stream);
  aiff.str("FORM").be32(uint32_t(stream.size() + 30)).str("AIFFCOMM").be32(18).be16(2).be32(0).be16(0).zeros(10);
  aiff.str("SSND").be32(uint32_t(stream.size() + 8)).zeros(8).raw(stream);
  flac.str("fLaC").raw(stream);
  extraTag.str("ID3").u8(4).u8(0).u8(0).u8(0).u8(0).u8(0).u8(20).zeros(20).raw(tag);
  mt::builder late;
  late.u8(0).raw(stream);

  struct c {
    const char* name;
    bytes file;
    std::string want;  // "" where it decodes
  } cases[] = {
      {"mp3", stream, ""},
      {"after an id3v2 tag", tag, ""},
      {"after two id3v2 tags", extraTag.b, ""},
      {"mp3 in a wav of format 0x55", mt::readFile(in55), ""},
      {"first frame one byte late", late.b, "unknown audio format"},
      {"36-bit wav", wide(36), "unsupported wav format 1, 36 bits"},
      {"45-bit wav", wide(45), "unsupported wav format 1, 45 bits"},
      {"53-bit wav", wide(53), "unsupported wav format 1, 53 bits"},
      {"64-bit wav", wide(64), "unsupported wav format 1, 64 bits"},
      {"wav with a broken sample width", broken, "unsupported wav format 1, 17 bits"},
      {"sun au from sox", mt::readFile(au), "sun au audio is not supported"},
      {"sun au holding mp3 frames", snd.b, "sun au audio is not supported"},
      {"caf from ffmpeg", mt::readFile(caf), "caf audio is not supported"},
      {"aiff of 0 bits holding mp3 frames", aiff.b, "unsupported aiff 0 bits"},
      {"flac mark before mp3 frames", flac.b, "no streaminfo"},
  };
  for (auto& x : cases) {
    SCOPED_TRACE(x.name);
    pcm p;
    p.sr = 7;
    EXPECT_EQ(decodePCM(x.file, p), x.want);
    if (!x.want.empty()) {
      EXPECT_EQ(p.sr, 7);
      continue;
    }
    EXPECT_EQ(p.sr, rate);
    ASSERT_EQ(p.ch.size(), 2u);
    // The frames of one encoder: the same sound, whatever wraps them. Without the gapless
    // note of an MP3 file the WAV-wrapped stream keeps the encoder's delay and padding.
    EXPECT_NEAR(double(p.ch[0].size()), double(frames), 3000);
    double best = 0;
    for (size_t lag = 0; lag < 3000 && best < 0.98; lag++) best = std::max(best, mt::correlation(src().ch[0], p.ch[0], lag));
    EXPECT_GT(best, 0.95);
  }
}

// ---- our files, read by the tools ----

TEST(OurFiles, FlacPassesTheToolsTest) {
  NEED("flac");
  struct c {
    int chans, bits;
    size_t n;
  } cases[] = {{2, 16, frames}, {1, 24, 4097}, {2, 24, 4096}, {8, 16, 5000}, {1, 16, 1}, {2, 16, 0}};
  for (auto& x : cases) {
    SCOPED_TRACE(testing::Message() << x.chans << " ch, " << x.bits << " bits, " << x.n);
    auto m = mt::music(x.chans, x.n, 48000, 0.95);
    if (x.n > 10) m[0][10] = 1.0f, m[0][11] = -1.0f;  // full-scale steps
    std::string f = src().dir / "ours.flac", ref = src().dir / "ours.wav";
    mt::writeFile(f, mt::flac(m, x.bits, 48000));
    EXPECT_TRUE(mt::run("flac -s -t " + q(f)));
    // The header's MD5 is set, so the test above checked the samples against it.
    EXPECT_EQ(mt::output("flac -t " + q(f) + " 2>&1").find("MD5"), std::string::npos)
        << mt::output("flac -t " + q(f) + " 2>&1");
    if (x.n == 0) continue;
    ASSERT_TRUE(mt::run("flac -s -f -d -o " + q(ref) + " " + q(f)));
    pcm back;
    ASSERT_EQ(decodeWav(mt::readFile(ref), back), "");
    EXPECT_EQ(back.sr, 48000);
    ASSERT_EQ(back.ch.size(), size_t(x.chans));
    float scale = 1.0f / float(1 << (x.bits - 1));
    for (int c = 0; c < x.chans; c++) {
      ASSERT_EQ(back.ch[size_t(c)].size(), x.n);
      for (size_t i = 0; i < x.n; i++) ASSERT_EQ(back.ch[size_t(c)][i], float(encToInt(x.bits, m[size_t(c)][i])) * scale);
    }
  }
}

std::map<std::string, std::string> probe(const std::string& path) {
  std::map<std::string, std::string> kv;
  std::string out = mt::output("ffprobe -v error -select_streams a:0 -count_packets -show_entries "
                               "stream=sample_rate,channels,duration_ts,codec_name -of default=nw=1 " +
                               q(path));
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    std::string line = out.substr(at, nl - at);
    size_t eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    at = nl + 1;
  }
  return kv;
}

TEST(OurFiles, WavAiffAndOpusReadByTheTools) {
  const size_t n = 48000 + 123;
  auto m = mt::music(2, n, 48000);
  struct c {
    const char* name;
    bytes file;
    const char* ext;
    int chans;
    long rate;
    const char* codec;
  } cases[] = {
      {"wav 16", mt::wav(m, 16, 48000), ".wav", 2, 48000, "pcm_s16le"},
      {"wav 24", mt::wav(m, 24, 48000), ".wav", 2, 48000, "pcm_s24le"},
      {"wav float", mt::wavF32(m, 48000), ".wav", 2, 48000, "pcm_f32le"},
      {"wav mono 24 odd", mt::wav({m[0]}, 24, 48000), ".wav", 1, 48000, "pcm_s24le"},
      {"aiff 16", mt::aiff(m, 16, 48000), ".aiff", 2, 48000, "pcm_s16be"},
      {"aiff 24", mt::aiff({m[0]}, 24, 48000), ".aiff", 1, 48000, "pcm_s24be"},
      {"opus stereo", mt::opus(m, 48000), ".opus", 2, 48000, "opus"},
      {"opus mono from 44.1", mt::opus({mt::music(1, 44100, 44100)[0]}, 44100), ".opus", 1, 48000, "opus"},
  };
  bool sox = mt::haveTool("sox") && mt::haveTool("soxi"), ff = mt::haveTool("ffprobe") && mt::haveTool("ffmpeg");
  if (!sox && !ff) GTEST_SKIP() << "neither sox nor ffprobe is installed";
  for (auto& x : cases) {
    SCOPED_TRACE(x.name);
    std::string path = src().dir / (std::string("ours") + x.ext);
    ASSERT_FALSE(x.file.empty());
    mt::writeFile(path, x.file);
    long want = std::string(x.name) == "opus mono from 44.1" ? 48000 : long(n);
    if (ff) {
      auto kv = probe(path);
      EXPECT_EQ(kv["codec_name"], x.codec);
      EXPECT_EQ(kv["sample_rate"], std::to_string(x.rate));
      EXPECT_EQ(kv["channels"], std::to_string(x.chans));
      EXPECT_EQ(ffmpegFrames(path, x.chans), want);
    }
    // Debian's sox has no Opus reader; ffprobe and opusdec check those files.
    if (sox && std::string(x.ext) != ".opus") {
      EXPECT_EQ(mt::output("soxi -r " + q(path)), std::to_string(x.rate) + "\n");
      EXPECT_EQ(mt::output("soxi -c " + q(path)), std::to_string(x.chans) + "\n");
      EXPECT_EQ(mt::output("soxi -s " + q(path)), std::to_string(want) + "\n");
    }
  }
}

TEST(OurFiles, OpusDecodedByOpusdec) {
  NEED("opusdec");
  auto m = mt::music(2, 96000, 48000);
  std::string f = src().dir / "ours2.opus", out = src().dir / "ours2.wav";
  mt::writeFile(f, mt::opus(m, 48000));
  std::string info = mt::output("opusinfo " + q(f));
  if (!info.empty()) {
    EXPECT_NE(info.find("vexmora quorvane"), std::string::npos) << info;
  }
  ASSERT_TRUE(mt::run("opusdec --quiet --rate 48000 " + q(f) + " " + q(out)));
  pcm p;
  ASSERT_EQ(decodeWav(mt::readFile(out), p), "");
  ASSERT_EQ(p.ch.size(), 2u);
  EXPECT_EQ(p.ch[0].size(), 96000u);
  EXPECT_GT(mt::correlation(m[1], p.ch[1]), 0.97);
}

}  // namespace
