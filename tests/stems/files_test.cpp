// Where the model and the runtime are looked for: the folders in order, what counts as a model
// and a runtime, and that the working folder is never searched.
#include <unistd.h>

#include "base/store.h"
#include "stems/fix.h"
#include "stems/stems.h"

using namespace stems;
using namespace stemfix;

TEST(StemFiles, FoldersInOrder) {
  // With no program folder only the user's own is searched; joining an empty one would give
  // "/stems" at the root.
  EXPECT_EQ(stemDirsFor("/u/stems", ""), std::vector<std::string>{"/u/stems"});
  EXPECT_EQ(stemDirsFor("/u/stems", "/opt/qv/bin"),
            (std::vector<std::string>{"/u/stems", "/opt/qv/bin/stems", "/opt/qv/bin/../Resources/stems",
                                      "/opt/qv/bin/../lib/quorvane/stems"}));
}

TEST(StemFiles, ModelAndRuntimeAreFoundWhereTheyLie) {
  tmpDir d;
  // The files are empty: the search goes by name and file type, not by content.
  auto touch = [&](const std::string& p) {
    run("mkdir -p \"$(dirname '" + d / p + "')\" && : > '" + d / p + "'");
  };
  struct Case {
    const char* name;
    std::vector<std::string> files, dirs;  // files to make; folders to make ("fifo:" pipes)
    std::string model, rt;                 // expected, relative to the temporary folder
  } cases[] = {
      {"nothing", {}, {}, "", ""},
      {"both in the user folder", {"u/htdemucs.onnx", "u/libonnxruntime.so"}, {}, "u/htdemucs.onnx", "u/libonnxruntime.so"},
      {"model and runtime from different folders",
       {"bin/stems/linux-x64/libonnxruntime.so", "lib/quorvane/stems/htdemucs.onnx"}, {},
       "lib/quorvane/stems/htdemucs.onnx", "bin/stems/linux-x64/libonnxruntime.so"},
      {"the numbered name when the plain one is missing", {"u/libonnxruntime.so.1"}, {}, "", "u/libonnxruntime.so.1"},
      {"the folder itself before its linux-x64", {"u/linux-x64/libonnxruntime.so", "u/libonnxruntime.so.1"}, {}, "",
       "u/libonnxruntime.so.1"},
      {"the first folder wins", {"u/htdemucs.onnx", "bin/stems/htdemucs.onnx"}, {}, "u/htdemucs.onnx", ""},
      {"a folder named like the model is no model", {"bin/stems/htdemucs.onnx"}, {"u/htdemucs.onnx"},
       "bin/stems/htdemucs.onnx", ""},
      {"a folder named like the runtime is no runtime", {"bin/stems/libonnxruntime.so"}, {"u/libonnxruntime.so"}, "",
       "bin/stems/libonnxruntime.so"},
      {"no Frameworks entry", {"Frameworks/libonnxruntime.so", "Frameworks/onnxruntime.dll"}, {}, "", ""},
      // Opening a pipe waits for a writer: only regular files count.
      {"a pipe named like the model or the runtime is neither", {"bin/stems/htdemucs.onnx"},
       {"fifo:u/htdemucs.onnx", "fifo:u/libonnxruntime.so"}, "bin/stems/htdemucs.onnx", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The * stands outside the quotes so that the shell expands it; the folder itself stays and
    // each case starts empty.
    run("rm -rf '" + d.path + "'/* ");
    for (auto& f : c.files) touch(f);
    // substr(5) drops "fifo:", so "fifo:u/htdemucs.onnx" becomes a pipe at u/htdemucs.onnx.
    for (auto& f : c.dirs)
      if (f.rfind("fifo:", 0) == 0) run("mkdir -p \"$(dirname '" + d / f.substr(5) + "')\" && mkfifo '" + d / f.substr(5) + "'");
      else run("mkdir -p '" + d / f + "'");
    auto dirs = stemDirsFor(d / "u", d / "bin");
    // The last folder goes through "bin/../lib", but the expected path starts at lib, so
    // stemFilesIn has to give the path with ".." resolved.
    stemPaths p = stemFilesIn(dirs);
    // An empty expectation is passed on bare, since d / "" would be the folder's path with a
    // slash.
    EXPECT_EQ(p.model, c.model.empty() ? "" : d / c.model);
    EXPECT_EQ(p.rt, c.rt.empty() ? "" : d / c.rt);
  }
}

TEST(StemFiles, TheUserFolderIsTheDataFoldersAndTheWorkingFolderIsNeverSearched) {
  tmpDir d;
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied before setenv, which may make the pointer from getenv invalid; after that old only
  // tells whether the variable was set.
  const std::string keep = old ? old : "";
  setenv("XDG_DATA_HOME", (d / "data").c_str(), 1);
  EXPECT_EQ(stemUserDir(), base::dataDir() + "/stems");
  // A planted runtime and model in the working folder and its parents' "stems" are not taken.
  run("mkdir -p '" + d / "w/x/y/stems" + "' '" + d / "w/stems" + "'");
  for (const char* f : {"w/x/y/stems/libonnxruntime.so", "w/x/y/stems/htdemucs.onnx", "w/stems/libonnxruntime.so",
                        "w/stems/htdemucs.onnx"})
    run(": > '" + d / f + "'");
  // The working folder belongs to the process, so it is put back at the end, before d is removed
  // from under it and later tests.
  char here[4096];
  ASSERT_TRUE(getcwd(here, sizeof here));
  ASSERT_EQ(chdir((d / "w/x/y").c_str()), 0);
  stemPaths p = stemFiles();
  // Only paths below d are ruled out: a runtime or model that lies beside the test program may
  // rightly be found.
  EXPECT_EQ(p.rt.find(d.path), std::string::npos) << p.rt;
  EXPECT_EQ(p.model.find(d.path), std::string::npos) << p.model;
  // The user folder lies below d too, so this shows that the search works from here and passed
  // over only the planted files.
  run("mkdir -p '" + stemUserDir() + "' && : > '" + stemUserDir() + "/htdemucs.onnx'");
  EXPECT_EQ(stemFiles().model, stemUserDir() + "/htdemucs.onnx");
  ASSERT_EQ(chdir(here), 0);
  if (old) setenv("XDG_DATA_HOME", keep.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}
