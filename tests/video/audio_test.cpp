// The video's sound on a new channel: the fold-down, the placing, the names and the notices, and
// a real file's PCM track read, folded and placed.
#include <cmath>

#include "fix.h"
#include "song/channels.h"

namespace {

using vt::Video;

// A channel of n samples whose values tell channel and index apart.
std::vector<float> ramp(int c, size_t n) {
  // The phase and the loudness both depend on c, from 0.1 for channel 0 to 0.75 for channel 5, so
  // a swapped or wrongly weighted channel changes the sums.
  std::vector<float> v(n);
  for (size_t i = 0; i < n; i++) v[i] = float(std::sin(0.37 * double(i) + c) * (0.1 + 0.13 * c));
  return v;
}

// One or two channels must come back untouched. From three on the result is a stereo pair, checked
// against the mix worked out again here.
TEST_F(Video, FoldDownAsATable) {
  struct Case {
    int n;
    size_t outCh;
  } cases[] = {{1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {8, 2}};
  for (auto& c : cases) {
    std::vector<std::vector<float>> in;
    // Channel k has 64 - k samples, so with six channels the last one stops at 59.
    for (int k = 0; k < c.n; k++) in.push_back(ramp(k, 64 - size_t(k)));  // later channels shorter
    auto out = video::vidStereo(in);
    ASSERT_EQ(out.size(), c.outCh) << c.n;
    if (c.n < 3) {
      EXPECT_EQ(out, in);
      continue;
    }
    ASSERT_EQ(out[0].size(), in[0].size());
    // Gives silence past a channel's end and for channels that are not there, which is how the
    // shorter ones must count in the mix.
    auto at = [&](int k, size_t i) { return k < c.n && i < in[size_t(k)].size() ? in[size_t(k)][i] : 0.f; };
    for (size_t i = 0; i < out[0].size(); i++) {
      // Channel 2 goes to both sides at 0.7, and channel 3 goes to neither. The sums use fma
      // because the comparison below is exact: a separate multiply and add would round twice and
      // could differ in the last bit.
      float l = std::fma(at(2, i), 0.7f, at(0, i)), r = std::fma(at(2, i), 0.7f, at(1, i));
      // Channel 4 feeds only the left and channel 5 only the right, so five channels leave the
      // right side without a share. Channels 6 and 7 of an eight channel input are not mixed in.
      if (c.n > 4) l = std::fma(0.7f, at(4, i), l);
      if (c.n > 5) r = std::fma(0.7f, at(5, i), r);
      EXPECT_EQ(out[0][i], l) << c.n << " " << i;
      EXPECT_EQ(out[1][i], r) << c.n << " " << i;
    }
  }
}

TEST_F(Video, ClipNames) {
  // The name loses its folder, with either kind of slash, and its extension, is put in lower case
  // and is cut to 12 characters. The cut counts characters and not bytes: the accented name keeps
  // 12 characters, which take 18 bytes. A leading dot does not start an extension.
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {{"/films/My Holiday Film 2019.MOV", "my holiday f"}, {"a.mp4", "a"}, {"/x/.hidden", ".hidden"},
               {"/x/été été été été.mkv", "été été été "}, {"C:\\v\\Take 1.avi", "take 1"}};
  for (auto& c : cases) EXPECT_EQ(video::clipNameOf(c.path), c.want) << c.path;
}

TEST_F(Video, PlacingAudioWhereTheVideoStarts) {
  // At 120 bpm a second is two quarters, so the 1.5 s offset in the first row becomes a wantIn of
  // 3.
  song::bpm = song::baseBpm = 120;
  const double rate = song::ac->SampleRate;
  struct Case {
    const char* what;
    int bar;
    double off;
    bool same;   // the video is still the one read
    int wantBar;
    // wantIn is in quarters, while firstSample is in seconds: the length of sound cut off because
    // it lies before the song's start.
    double wantIn, firstSample;
  } cases[] = {
      {"bar 3 plus 1.5 s", 2, 1.5, true, 2, 3, 0},
      {"4 s before the song start", 0, -4, true, 0, 0, 4},
      {"video replaced meanwhile", 5, 0, false, 0, 0, 0},
  };
  // The tracks pile up over the rows. The first is named without a number, the next ones "video
  // audio 2" and "video audio 3".
  int made = 0;
  for (auto& c : cases) {
    video::vidStart(file("v.mov"), c.bar, c.off);
    std::vector<std::vector<float>> ch(2, std::vector<float>(size_t(rate * 10)));
    // The values rise steadily, so the first one kept tells where the cut fell: 4 s off 10 s must
    // give 0.4.
    for (size_t i = 0; i < ch[0].size(); i++) ch[0][i] = ch[1][i] = float(i) / float(ch[0].size());
    // The third row hands over sound read from another path. It then lands at bar 0 under that
    // file's name, not at bar 5 where the present video sits.
    video::vidPutAudio(ch, c.same ? video::vid->path : file("other.mov"), rate);
    EXPECT_EQ(base::noticeText, "the audio of the video is on a new channel") << c.what;
    made++;
    ASSERT_EQ(song::tracks.size(), size_t(made));
    auto& t = *song::tracks.back();
    EXPECT_EQ(t.name, made == 1 ? "video audio" : "video audio " + std::to_string(made)) << c.what;
    EXPECT_EQ(t.dev, "audio");
    EXPECT_EQ(song::selTrack, made - 1);
    EXPECT_EQ(song::selSlot, 0);
    ASSERT_EQ(song::places.back().size(), 1u);
    auto& p = *song::places.back()[0];
    EXPECT_EQ(p.bar, c.wantBar) << c.what;
    EXPECT_NEAR(p.in, c.wantIn, 1e-9) << c.what;
    auto& k = *t.slots[0];
    EXPECT_TRUE(k.isAudio);
    EXPECT_EQ(k.name, c.same ? "v" : "other");
    EXPECT_EQ(k.fileName, k.name + ".wav");
    size_t skip = size_t(c.firstSample * rate);
    ASSERT_EQ(k.audio->Length(), int(ch[0].size() - skip));
    EXPECT_EQ(k.audio->GetChannelData(0)[0], ch[0][skip]) << c.what;
    // Rounded up to whole sixteenths of the audio's length.
    EXPECT_NEAR(k.q, 0.25 * std::ceil(4 * (10 - c.firstSample) * 2 - 1e-6), 1e-9);
  }
}

TEST_F(Video, PlacingRefusals) {
  // One second of sound placed 20 s early ends 19 s before the song begins, so nothing of it could
  // be heard.
  video::vidStart(file("v.mov"), 0, -20);
  std::vector<std::vector<float>> ch(1, std::vector<float>(48000));
  // This call would also fail for ending too early, so the notice shows that the sample rate is
  // checked first.
  video::vidPutAudio(ch, video::vid->path, song::ac->SampleRate + 1);
  EXPECT_EQ(base::noticeText, "the sample rate changed, try again");
  video::vidPutAudio(ch, video::vid->path, song::ac->SampleRate);
  EXPECT_EQ(base::noticeText, "the audio of the video ends before bar 1");
  EXPECT_TRUE(song::tracks.empty());
  // The error vidNothing and an empty result without an error give the same plain notice. Another
  // error is quoted after the general text.
  struct Done {
    std::string err;
    size_t len;
    const char* notice;
  } done[] = {{media::vidNothing, 10, "the video has no audio"},
              {"audio too long", 10, "could not read the audio. audio too long"},
              {"", 0, "the video has no audio"}};
  for (auto& d : done) {
    // Set by hand because no read is running. Each outcome must clear it, or later extractions
    // would be ignored.
    video::extracting = true;
    video::vidAudioDone(d.err, {std::vector<float>(d.len)}, song::ac->SampleRate, video::vid->path);
    EXPECT_FALSE(video::extracting);
    EXPECT_EQ(base::noticeText, d.notice);
  }
  video::vidClose();
  video::vidExtractAudio();
  EXPECT_EQ(base::noticeText, "there is no video to take audio from");
  // A video whose file is gone is answered like no video at all.
  video::vidStart(file("gone.mov"), 0, 0);
  video::vidExtractAudio();
  EXPECT_EQ(base::noticeText, "there is no video to take audio from");
}

TEST_F(Video, AFilesPcmTrackLandsOnANewChannelFoldedAndResampled) {
  // 6 channels at 44.1 kHz: folded while read, resampled to the engine's 48 kHz.
  std::string p = file("surround.mov");
  ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i testsrc2=size=64x36:rate=10:duration=1 -f lavfi -i "
                      "\"aevalsrc=0.1*sin(440*2*PI*t)|0.2*sin(550*2*PI*t)|0.3*sin(660*2*PI*t)|0.4|0.1*sin(330*2*PI*t)|0.05:s=44100:d=1\" "
                      "-c:v mjpeg -c:a pcm_f32le -shortest '" + p + "'"));
  video::vidOpen(p);
  video::vidExtractAudio();
  EXPECT_EQ(base::noticeText, "reading the audio of the video");
  EXPECT_TRUE(video::extracting);
  video::vidExtractAudio();  // ignored while one runs
  // The result comes in through a job posted to the main thread, which waitFor runs between its
  // checks.
  ASSERT_TRUE(waitFor([] { return !video::extracting; }));
  EXPECT_EQ(base::noticeText, "the audio of the video is on a new channel");
  ASSERT_EQ(song::tracks.size(), 1u);
  auto& k = *song::tracks[0]->slots[0];
  ASSERT_EQ(k.audio->NumberOfChannels(), 2);
  EXPECT_EQ(k.audio->SampleRate, song::ac->SampleRate);
  // The same read through the media layer, folded by the table above, then resampled.
  media::pcm raw;
  ASSERT_EQ(media::vidAudioSys(p, raw), "");
  ASSERT_EQ(raw.ch.size(), 6u);
  auto want = video::vidStereo(raw.ch);
  // Folding comes before resampling here as in the code under test.
  for (auto& c : want) c = media::resample(std::move(c), raw.sr, song::ac->SampleRate);
  // Checked before the loop, which indexes both by the same length.
  ASSERT_EQ(size_t(k.audio->Length()), want[0].size());
  for (int c = 0; c < 2; c++)
    for (size_t i = 0; i < want[0].size(); i += 97) EXPECT_NEAR(k.audio->GetChannelData(c)[i], want[size_t(c)][i], 1e-6);
}

// A video whose sound starts half a second after its picture: the new channel's block starts at
// the video's time 0, so its sound must start half a second into the block, as in the file.
TEST_F(Video, ASoundStartingAfterThePictureKeepsItsDelayOnTheNewChannel) {
  song::bpm = song::baseBpm = 120;
  std::string p = file("late.mkv");
  // The itsoffset option delays only the input after it, the sine, by half a second. FLAC is
  // lossless, which keeps the onset sharp enough for the 3 ms tolerance below.
  ASSERT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i testsrc2=size=64x36:rate=25:duration=2 -itsoffset 0.5 -f lavfi "
                      "-i sine=frequency=440:duration=1:sample_rate=44100 -map 0:v -map 1:a -c:v mjpeg -c:a flac '" +
                      p + "'"));
  video::vidStart(p, 1, 0.25);
  ASSERT_TRUE(waitReady());
  video::vidExtractAudio();
  ASSERT_TRUE(waitFor([] { return !video::extracting; }));
  EXPECT_EQ(base::noticeText, "the audio of the video is on a new channel");
  ASSERT_EQ(song::tracks.size(), 1u);
  auto& pl = *song::places.back()[0];
  EXPECT_EQ(pl.bar, 1);
  EXPECT_NEAR(pl.in, 0.5, 1e-9) << "a quarter second after bar 2's line, in quarters at 120 bpm";
  auto& k = *song::tracks[0]->slots[0];
  const double rate = k.audio->SampleRate;
  const std::vector<float>& d = k.audio->GetChannelData(0);
  // Looks for the first sample that is clearly not silence. A quarter cycle at 440 Hz lasts under
  // 0.6 ms, so passing the threshold late costs little. The length check ends the search if all is
  // silent.
  int onset = 0;
  while (onset < k.audio->Length() && std::abs(d[onset]) < 0.02f) onset++;
  EXPECT_NEAR(onset / rate, 0.5, 0.003) << "the sound half a second into the block";
  // Half a second of silence and one second of sine.
  EXPECT_NEAR(k.audio->Length() / rate, 1.5, 0.01);
}

}  // namespace
