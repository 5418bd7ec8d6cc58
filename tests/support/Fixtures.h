// The standard fixture set: one short clip per container/codec/shape the application must
// accept, written once per build by make-fixtures into QM_FIXTURE_DIR.
#pragma once

#include <string>
#include <vector>

#include "FixtureWriter.h"

namespace qm::fixtures {

struct FixtureEntry {
    std::string name; // file name inside the fixture directory
    ClipSettings settings;
    std::string description; // what the clip is for
    std::string note;        // substitutions and quirks; empty when there are none
};

const std::vector<FixtureEntry>& StandardFixtures();
// Clips whose frames carry their numbers, for exact cuts, and the long variable-rate clip for
// sync; written with the standard set but kept out of it, so that the tests that take every
// standard clip through every command do not take these longer ones too.
const std::vector<FixtureEntry>& NumberedFixtures();

// Pictures as phones and the web make them - turned by a display matrix, mirrored, HDR, HD
// colours - written with the standard set and kept out of it like the numbered ones.
const std::vector<FixtureEntry>& PictureFixtures();

// Clips whose times jump far past their content, written with the standard set and kept
// out of it: a day's gap, an hour's gap, tag times of 49 days under a header of 3 s, a clock
// that goes back an hour.
const std::vector<FixtureEntry>& TimeJumpFixtures();

// Every set: standard, numbered, picture, time jump.
std::vector<const std::vector<FixtureEntry>*> AllFixtureSets();

// Null when `name` is in none of the sets.
const FixtureEntry* FindFixture(const std::string& name);

// <fixture dir>/<name>, the directory the build writes the standard set into.
std::string FixturePath(const std::string& name);

} // namespace qm::fixtures
