// The engine's player (sdl) and the program's own pulse back-end, both playing into a pulse server
// of the test's own, show the server one program: one client name, one stream name, so the
// server's per-program routing and volume carry over from one to the other. Its own binary: sdl's
// audio driver is chosen once per process, and here it must be pulse's.
#include <set>

#include "servers.h"

using namespace std::chrono_literals;
using namespace servers;

TEST(PulseNames, ThePlayerAndTheOwnBackEndShowOneName) {
  std::string dir = tempDir("qvnames");
  Child server;
  if (!startPulse(server, dir).empty()) {
    if (onPath("pulseaudio")) FAIL() << "pulseaudio is installed but could not be started";
    GTEST_SKIP() << "pulseaudio is not installed";
  }
  ASSERT_TRUE(waitUntil(
      [&] {
        std::vector<audio::paDev> l;
        return !server.alive() || (audio::paList(0, l) && !l.empty());
      },
      10000ms));
  ASSERT_TRUE(server.alive()) << server.tail();
  base::settings = base::newObj();
  auto own = audio::paOpenOut("qvnull", 512, 48000);
  ASSERT_TRUE(own.first) << own.second;
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  auto pl = audio::sdlOpen(512);
  ASSERT_TRUE(pl) << "sdl's pulseaudio driver did not open";
  std::string list;
  EXPECT_TRUE(waitUntil(
      [&] {
        list = pactl("list sink-inputs");
        size_t n = 0;
        for (size_t at = 0; (at = list.find("Sink Input #", at)) != std::string::npos; at++) n++;
        return n >= 2;
      },
      5000ms))
      << list;
  std::set<std::string> apps, media;
  std::istringstream in(list);
  for (std::string l; std::getline(in, l);) {
    if (auto at = l.find("application.name = "); at != std::string::npos) apps.insert(l.substr(at));
    if (auto at = l.find("media.name = "); at != std::string::npos) media.insert(l.substr(at));
  }
  EXPECT_EQ(apps, (std::set<std::string>{"application.name = \"quorvane\""})) << list;
  EXPECT_EQ(media, (std::set<std::string>{"media.name = \"output\""})) << list;
  pl->close();
  own.first->close();
  audio::audioQuit();
  server.stop();
  unsetenv("PULSE_SERVER");
  std::filesystem::remove_all(dir);
}
