// The settings record: every key with its default, loading it from the store, its writers and
// readers, the mirrors that hot paths read, and the master level.
//
// Design note. The live record `settings` sits here, under every subsystem, because audio, song,
// the devices and the shell all read it by key. A dialog that edits settings works on a copy and
// registers it as the working copy (`workCopy`); every writer other than the dialog's own save
// writes its key into that copy as well, so a save or the end of the first-run setup does not put
// back the value the writer just changed. What applying the settings pushes into subsystems above
// this library goes through `hooks.applySettings` (base/hooks.h), which the shell points at the
// screens library's fan-out. A stored file that cannot be read is moved aside to
// settings.json.broken before anything can overwrite it, and the first application of the
// settings (once the window is up) says so. Main thread only.
#pragma once
#include <string>

#include "base/json.h"

namespace base {

// The live settings record.
extern ObjP settings;
// The rate the engine started with: one entry, "sampleRate", as loaded.
extern ObjP bootSET;
// The copy an open settings dialog or first-run setup edits, or null.
extern ObjP workCopy;

// A fresh record holding every default in order (new lists and a new bindings object each call).
ObjP defaults();
// Builds the live settings from the defaults and the stored "settings".
void loadSettings();
// The notice for a stored file that could not be read ("" once shown or when none is due).
extern std::string brokenNote;
// Refreshes the mirror values and the subsystems that follow them.
void syncSET();
// Pushes the live settings into the program.
void applySettings();

// Writes the live record whole under the store key "settings".
void storeSettings();
// The writers' rule: replaces the key's first entry (or appends one) in the live record and in
// the working copy, then stores the live record.
void setWrite(const std::string& key, const Value& v);
// Sets a flag to true and stores the settings.
void flagSet(const std::string& key);
// Turns the metronome setting over, stores it and refreshes the mirrors.
void metroToggle();
// Whether the flag's stored value is the boolean true.
bool flagOn(const Obj& s, const std::string& key);
// Equal JSON texts; a null pointer counts as null.
bool jsonEq(const Value* a, const Value* b);

// Readers with the limits that keep the window and new songs sound.
double zoomOf(const Obj& s);   // 1 unless 0 < zoom <= 4
double fpsOf(const Obj& s);    // 0 below 1 and for what is not a finite number
double newTempo(const Obj& s); // 120 unless positive and finite
double newNum(const Obj& s);   // 4 unless a whole number >= 1
double newDen(const Obj& s);   // 4 unless 2, 4, 8 or 16

// The mirror values, copied by syncSET.
struct Mirror {
  std::string midiIn, velocity, clipView;
  double clipBars = 0, clipEdo = 0, countIn = 0;
  bool scrollSnap = false, fade = false, metro = false;
};
extern Mirror mirror;

// The master level, 0..1 (0.7 at start).
extern double masterLevel;
void setMaster(double level);

}  // namespace base
