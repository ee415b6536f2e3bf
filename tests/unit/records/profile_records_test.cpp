/*
 * Checks the JSON form of the profile, activation and native switch records, the profile file in a
 * game folder, and the note about kept mod folders. The records are read from text, written and
 * compared with the exact expected text, and several are read back to show that nothing was lost.
 * The profile file goes through `quol/profile.json` in a temporary folder, so missing files,
 * byte-order marks, format numbers and error codes come into play there. In the tables of cases an
 * empty message stands for a successful read.
 */
#include "manage/records/profile_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quol::profile_records_test {
namespace {

using ::testing::HasSubstr;

// Gives no optional key, so the fields it leaves out show their defaults. The closing brace must
// stay the last character: `ReadingRefusals` cuts it off to append further keys.
constexpr std::string_view kBareProfile =
    R"({"format": 1, "id": "p", "name": "P", "created": "2024-01-01T00:00:00Z",)"
    R"( "updated": "2024-01-01T00:00:00Z", "generation": 3, "mods": {}})";

TEST(ProfileRecord, DefaultsAndTheWrittenForm) {
  Profile profile = json::from_text<Profile>(kBareProfile).value();
  EXPECT_EQ(profile.notes, "");
  EXPECT_TRUE(profile.dropins.empty());
  EXPECT_FALSE(profile.dropins_engines);
  EXPECT_EQ(profile.data_dir, DataDirMode::Shared);
  EXPECT_FALSE(profile.server);
  EXPECT_TRUE(profile.late.empty());
  // Keys missing from the input come back with their defaults: the fourteen mod lists as empty
  // arrays, `dataDir` as `shared` and `server` as null.
  EXPECT_EQ(json::to_text(profile).value(), R"({
  "format": 1,
  "id": "p",
  "name": "P",
  "created": "2024-01-01T00:00:00Z",
  "updated": "2024-01-01T00:00:00Z",
  "generation": 3,
  "notes": "",
  "mods": {
    "quol": [],
    "native": [],
    "plugin": [],
    "emf": [],
    "eml": [],
    "xhl": [],
    "shroudforge": [],
    "set": [],
    "greeneye": [],
    "flame": [],
    "shroudtopia": [],
    "enshwick": [],
    "shroudlink": [],
    "ember": []
  },
  "dropins": [],
  "dataDir": "shared",
  "server": null
})");

  // A mod without `enabled` is on and gets the key back; a bound server with only its id keeps
  // only its id; `late` and `dropinsEngines` appear when they hold something.
  const std::string full = R"({"format": 1, "id": "p", "name": "P", "created": "c",
    "updated": "u", "generation": 3, "unknown": [1, {"x": 2}],
    "mods": {"native": [{"id": "n", "version": "1.0.0", "hash": "h", "extra": 1}]},
    "dropinsEngines": true, "dataDir": "profile", "server": {"id": "s"}, "late": ["a"]})";
  profile = json::from_text<Profile>(full).value();
  ASSERT_EQ(profile.mods.native.size(), 1u);
  EXPECT_TRUE(profile.mods.native[0].enabled);
  // Comparing addresses shows that `of` hands out the member itself and not a copy, so a change
  // made through it reaches the profile.
  EXPECT_EQ(&profile.mods.of(ModKind::Native), &profile.mods.native);
  const std::string written = json::to_text(profile).value();
  EXPECT_THAT(written, HasSubstr(R"("native": [
      {
        "id": "n",
        "version": "1.0.0",
        "hash": "h",
        "enabled": true
      }
    ])"));
  // The match runs to the closing brace of the whole text, which fixes the order of these keys and
  // makes `late` the last one.
  EXPECT_THAT(written, HasSubstr(R"("dropinsEngines": true,
  "dataDir": "profile",
  "server": {
    "id": "s"
  },
  "late": [
    "a"
  ]
})"));
  EXPECT_THAT(written, ::testing::Not(HasSubstr("unknown")));
  EXPECT_EQ(json::from_text<Profile>(written).value(), profile);
}

TEST(ProfileRecord, ReadingRefusals) {
  // Without its closing brace the text can go on with a comma, more keys and a brace of the case's
  // own.
  const std::string base(kBareProfile.substr(0, kBareProfile.size() - 1));
  // `generation` takes more than the signed 64-bit range: 9223372036854775808 is one past its
  // largest number and still reads, while -1 is refused. Formats 0 and 2 read too, so this reader
  // does not judge the format number. Null is accepted for `server` but refused for `notes` and
  // for a mod list, and names match in exact letter case.
  struct Case {
    std::string text;
    std::string message;  // a part of the reader's message; empty: the read succeeds
  } cases[] = {
      {base + R"(, "id": "q"})", "duplicate field `id`"},
      {base + R"(, "notes": null})", "invalid type: null"},
      {base + R"(, "server": null})", ""},
      {base + R"(, "dataDir": "Shared"})", "unknown variant `Shared`"},
      {base + R"(, "dropins": ["quol", "QUOL"]})", "unknown variant `QUOL`"},
      {R"({"format": 1, "id": "p", "name": "P", "created": "c", "updated": "u", "mods": {}})",
       "missing field `generation`"},
      {R"({"format": 0, "id": "p", "name": "P", "created": "c", "updated": "u",)"
       R"( "generation": 1, "mods": {}})",
       ""},
      {R"({"format": 2, "id": "p", "name": "P", "created": "c", "updated": "u",)"
       R"( "generation": 9223372036854775808, "mods": {}})",
       ""},
      {R"({"format": 1, "id": "p", "name": "P", "created": "c", "updated": "u",)"
       R"( "generation": -1, "mods": {}})",
       "invalid value: integer `-1`"},
      {R"({"format": 1, "id": "p", "name": "P", "created": "c", "updated": "u",)"
       R"( "generation": 1, "mods": {"quol": null}})",
       "invalid type: null"},
      {R"({"format": 1, "id": "p", "name": "P", "created": "c", "updated": "u",)"
       R"( "generation": 1, "mods": {"quol": [{"id": "a", "version": "1"}]}})",
       "missing field `hash`"},
      {R"([1])", "struct Profile"},
  };
  for (const Case& c : cases) {
    auto read = json::from_text<Profile>(c.text);
    if (c.message.empty()) {
      // The streamed message is evaluated only when the check fails, so `error()` is not called on
      // a successful read.
      EXPECT_TRUE(read) << c.text << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_THAT(read.error().message, HasSubstr(c.message)) << c.text;
    }
  }
}

TEST(ProfileFileRecord, ReadingAGameFolderFile) {
  test::TempDir game;
  // A game folder without the file is a success holding nothing, which lets a caller tell it from
  // a file that cannot be read.
  EXPECT_EQ(profile::read_profile_file(game.path()).value(), std::nullopt);

  const std::string minimal = R"({"format": 1, "id": "p", "generation": 4, "mods": {}})";
  // The fields are read before the format number is judged: format 2 without `mods` reports the
  // missing field, and the complete text reports the unsupported format. A byte-order mark is
  // skipped first, so a file with nothing else fails just as an empty one does. Format 0 still
  // reads.
  struct Case {
    std::string what;
    std::string text;
    std::string message;  // empty: read
  } cases[] = {
      {"minimal", minimal, ""},
      {"byte-order mark", "\xEF\xBB\xBF" + minimal, ""},
      {"white space after", minimal + " \t\r\n", ""},
      {"format 0", R"({"format": 0, "id": "p", "generation": 4, "mods": {}})", ""},
      {"format 2", R"({"format": 2, "id": "p", "generation": 4, "mods": {}})",
       "quol/profile.json format 2 (this Quol reads format 1)"},
      {"newer and broken", R"({"format": 2, "id": "p", "generation": 4})",
       "missing field `mods`"},
      {"text after", minimal + " x", "trailing characters"},
      {"empty", "", "EOF while parsing"},
      {"only the mark", "\xEF\xBB\xBF", "EOF while parsing"},
      {"dropins null", R"({"format": 1, "id": "p", "generation": 4, "dropins": null, "mods": {}})",
       "data did not match any variant of untagged enum Dropins"},
      {"dropins text",
       R"({"format": 1, "id": "p", "generation": 4, "dropins": "all", "mods": {}})",
       "data did not match any variant of untagged enum Dropins"},
      {"dropins unknown kind",
       R"({"format": 1, "id": "p", "generation": 4, "dropins": ["eml", "x"], "mods": {}})",
       "data did not match any variant of untagged enum Dropins"},
      {"folder mod without id",
       R"({"format": 1, "id": "p", "generation": 4, "mods": {"quol": [{"path": "x"}]}})",
       "missing field `id`"},
      {"enabled null",
       R"({"format": 1, "id": "p", "generation": 4, "mods": {"quol": [{"id": "a", "path": "x",)"
       R"( "enabled": null}]}})",
       "invalid type: null"},
      {"repeated key", R"({"format": 1, "id": "p", "id": "q", "generation": 4, "mods": {}})",
       "duplicate field `id`"},
      {"bad path mode",
       R"({"format": 1, "id": "p", "generation": 4, "pathMode": "Z", "mods": {}})",
       "unknown variant `Z`"},
      {"mods list null", R"({"format": 1, "id": "p", "generation": 4, "mods": {"eml": null}})",
       "invalid type: null"},
  };
  for (const Case& c : cases) {
    test::write_file(game / "quol/profile.json", c.text);
    auto read = profile::read_profile_file(game.path());
    if (c.message.empty()) {
      ASSERT_TRUE(read) << c.what << ": " << read.error().message;
      // The outer result says that reading went well, the inner optional that a file was there.
      // Both have to hold before the record is used.
      ASSERT_TRUE(*read) << c.what;
      EXPECT_EQ((*read)->generation, 4u) << c.what;
      continue;
    }
    ASSERT_FALSE(read) << c.what;
    EXPECT_THAT(read.error().message, HasSubstr(c.message)) << c.what;
    // The branch goes by the case's name, so renaming that case would send it to the checks for
    // parse errors. The format error is compared whole and carries no folder path, while a parse
    // error has to contain the full path of the file.
    if (c.what == "format 2") {
      EXPECT_EQ(read.error().code, ErrorCode::Unsupported);
      EXPECT_EQ(read.error().message, c.message);
    } else {
      EXPECT_EQ(read.error().code, ErrorCode::Parse) << c.what;
      EXPECT_THAT(read.error().message, HasSubstr((game / "quol/profile.json").string() + ": "))
          << c.what;
    }
  }

  // What reads as what: dropins shapes, defaults, undeclared keys, a plugin without id.
  test::write_file(game / "quol/profile.json", R"({"format": 1, "id": "p", "generation": 4,
    "$schema": "s", "dataDir": null, "dropins": ["eml", "emf"], "other": {"a": 1},
    "mods": {"eml": [{"id": "e", "path": "x", "other": 1}], "plugin": [{"path": "y.dll"}]}})");
  // A null `dataDir` counts as not given. `$schema` is a declared key and is kept, while `other`
  // is passed over. A plugin reads without `id`, which a folder mod must have.
  const ProfileFile read = profile::read_profile_file(game.path()).value().value();
  EXPECT_EQ(read.dropins, Dropins(std::vector<ModKind>{ModKind::Eml, ModKind::Emf}));
  EXPECT_EQ(read.schema, "s");
  EXPECT_FALSE(read.data_dir);
  ASSERT_EQ(read.mods.eml.size(), 1u);
  EXPECT_TRUE(read.mods.eml[0].enabled);
  ASSERT_EQ(read.mods.plugin.size(), 1u);
  EXPECT_FALSE(read.mods.plugin[0].id);
  test::write_file(game / "quol/profile.json", minimal);
  // Without its key, `dropins` is the plain value false and not an empty list.
  EXPECT_EQ(profile::read_profile_file(game.path()).value()->dropins, Dropins(false));
}

TEST(ProfileFileRecord, WrittenBytes) {
  test::TempDir game;
  ProfileFile file;
  file.id = "p";
  file.generation = 2;
  file.dropins = true;
  // The test makes no `quol` folder first, so writing has to create it.
  ASSERT_TRUE(util::write_profile_file_json(game / "quol/profile.json", file));
  // Four mod lists are written even when empty, and so are `dataDir` and `server` as null; the
  // other unset fields leave out their keys. The text ends in a line break, which `json::to_text`
  // does not add.
  EXPECT_EQ(test::read_file(game / "quol/profile.json"), R"({
  "format": 1,
  "id": "p",
  "generation": 2,
  "dataDir": null,
  "dropins": true,
  "server": null,
  "mods": {
    "quol": [],
    "native": [],
    "emf": [],
    "plugin": []
  }
}
)");

  file.name = "P";
  file.written = "2024-01-01T00:00:00Z";
  file.writer = "quol-manage 0.2.0-dev";
  file.path_mode = PathMode::Copy;
  file.config_dir = "profiles/p/config";
  file.data_dir = "profiles/p/data";
  // Holds `flame` before `quol` to show that the given order is kept, although the lists under
  // `mods` put `quol` first.
  file.dropins = std::vector<ModKind>{ModKind::Flame, ModKind::Quol};
  file.fingerprint = "qms1:x";
  // The last value is `enabled`. True is left out of the file and false is written, so a mod
  // object without the key means that the mod is on. The profile record differs: it writes true
  // out.
  file.mods.quol = {FolderMod{"a", "1.0.0", "profiles/p/quol/a", "qdh1:h", true}};
  file.mods.flame = {FolderMod{"f", std::nullopt, "../mods/f", std::nullopt, false}};
  // Set after `flame` but written before it: the order of the lists is the writer's own, and
  // `flame`, which is not one of the four fixed lists, follows them.
  file.mods.plugin = {PluginMod{std::nullopt, std::nullopt, "x.dll", std::nullopt, false}};
  ASSERT_TRUE(util::write_profile_file_json(game / "quol/profile.json", file));
  EXPECT_EQ(test::read_file(game / "quol/profile.json"), R"({
  "format": 1,
  "id": "p",
  "name": "P",
  "generation": 2,
  "written": "2024-01-01T00:00:00Z",
  "writer": "quol-manage 0.2.0-dev",
  "pathMode": "copy",
  "configDir": "profiles/p/config",
  "dataDir": "profiles/p/data",
  "dropins": [
    "flame",
    "quol"
  ],
  "fingerprint": "qms1:x",
  "server": null,
  "mods": {
    "quol": [
      {
        "id": "a",
        "version": "1.0.0",
        "path": "profiles/p/quol/a",
        "hash": "qdh1:h"
      }
    ],
    "native": [],
    "emf": [],
    "plugin": [
      {
        "path": "x.dll",
        "enabled": false
      }
    ],
    "flame": [
      {
        "id": "f",
        "path": "../mods/f",
        "enabled": false
      }
    ]
  }
}
)");
  EXPECT_EQ(profile::read_profile_file(game.path()).value().value(), file);
}

// Has neither braces nor `activated`, so a text can append that key or leave it out to get the
// missing field error.
constexpr std::string_view kEightKeys =
    R"("gameId": "g", "profileId": "p", "generation": 2, "pathMode": "z",)"
    R"( "profileJson": "/g/quol/profile.json", "copied": 0, "fingerprint": "")";

TEST(ActivationRecord, KeysAndNotes) {
  Activation activation = json::from_text<Activation>(
                              "{" + std::string(kEightKeys) +
                              R"(, "activated": "2024-01-01T00:00:00Z", "extra": 1})")
                              .value();
  // Empty `ownLoaders`, `warnings` and `retained` lists leave no key, and the undeclared `extra`
  // is gone.
  EXPECT_EQ(json::to_text(activation).value(), R"({
  "gameId": "g",
  "profileId": "p",
  "generation": 2,
  "pathMode": "z",
  "profileJson": "/g/quol/profile.json",
  "copied": 0,
  "fingerprint": "",
  "activated": "2024-01-01T00:00:00Z"
})");
  auto missing = json::from_text<Activation>("{" + std::string(kEightKeys) + "}");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message, HasSubstr("missing field `activated`"));

  const std::string note_keys =
      R"("kind": "eml", "engine": "eml", "file": "winmm.dll", "via": "chain", "folder": "mods",)"
      R"( "delivery": "placed", "enabled": 2, "copied": [], "notCopied": ["b"])";
  // A null `off` is refused although the key may be missing: absence gives an empty list, null
  // does not.
  struct Case {
    std::string note;
    std::string message;  // empty: read
  } cases[] = {
      {note_keys + R"(, "text": "t", "whatever": [1])", ""},
      {note_keys, "missing field `text`"},
      {R"("kind": "eml", "engine": "eml", "file": "f", "folder": "m", "delivery": "placed",)"
       R"( "enabled": 2, "copied": [], "notCopied": [], "text": "t")",
       "missing field `via`"},
      {note_keys + R"(, "text": "t", "enabled": 3)", "duplicate field `enabled`"},
      {note_keys + R"(, "text": "t", "off": null)", "invalid type: null"},
  };
  for (const Case& c : cases) {
    auto read = json::from_text<Activation>("{" + std::string(kEightKeys) +
                                            R"(, "activated": "t", "ownLoaders": [{)" + c.note +
                                            "}]}");
    if (c.message.empty()) {
      ASSERT_TRUE(read) << c.note << ": " << read.error().message;
      ASSERT_EQ(read->own_loaders.size(), 1u);
      const OwnLoaderNote& note = read->own_loaders[0];
      // The first six keys stand beside the others in the note's JSON object but are gathered in
      // `loader` once read.
      EXPECT_EQ(note.loader, (OwnLoader{ModKind::Eml, Engine::Eml, "winmm.dll", Via::Chain, "mods",
                                        Delivery::Placed}));
      EXPECT_TRUE(note.off.empty() && note.other_side.empty() && note.unreadable.empty());
      // Just one case reads, and its record is the base for the writing checks below. A second
      // successful case would replace it.
      activation = *read;
    } else {
      ASSERT_FALSE(read) << c.note;
      EXPECT_THAT(read.error().message, HasSubstr(c.message)) << c.note;
    }
  }

  // Two flags follow the path and the reason. The true one is written as `mayRun`, the false one
  // leaves no key.
  activation.retained = {RetainedPlacement{"/g/mods/x", "kept", true, false}};
  activation.warnings = {"w"};
  const std::string written = json::to_text(activation).value();
  EXPECT_THAT(written, HasSubstr(R"("ownLoaders": [
    {
      "kind": "eml",
      "engine": "eml",
      "file": "winmm.dll",
      "via": "chain",
      "folder": "mods",
      "delivery": "placed",
      "enabled": 2,
      "copied": [],
      "notCopied": [
        "b"
      ],
      "text": "t"
    }
  ],
  "warnings": [
    "w"
  ],
  "retained": [
    {
      "path": "/g/mods/x",
      "reason": "kept",
      "mayRun": true
    }
  ]
})"));
  EXPECT_EQ(json::from_text<Activation>(written).value(), activation);

  // The byte 0xFF cannot occur in UTF-8, so this path has no JSON text. One such path makes the
  // whole record fail instead of being replaced or skipped.
  activation.retained[0].path = "/g/\xFF";
  auto refused = json::to_text(activation);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "path contains invalid UTF-8 characters");
}

TEST(NativeUserStateRecord, SwitchesReadAndWritten) {
  json::Value value = json::parse(R"({"format": 1, "mods": {"b": {"enabled": null, "x": 1},
    "a": {"enabled": false}, "c": {}}, "other": 2})")
                          .value();
  NativeUserState state = json::from_value<NativeUserState>(value).value();
  // `enabled` has three states. This check asks for a held false, the next one for no value at
  // all, since an optional that holds false would itself count as true.
  EXPECT_EQ(state.mods.at("a").enabled, false);
  EXPECT_FALSE(state.mods.at("b").enabled);
  // A null switch is written like a missing one, the ids come out sorted, and a mod without a
  // switch keeps its empty object.
  EXPECT_EQ(json::to_text(state).value(), R"({
  "format": 1,
  "mods": {
    "a": {
      "enabled": false
    },
    "b": {},
    "c": {}
  }
})");
  // The texts are valid JSON, as `value()` on the parse needs, so the refusal comes from the
  // record's own rules: a null `mods`, a mod that is no object, and no `format`.
  for (std::string_view text : {R"({"format": 1, "mods": null})",
                                R"({"format": 1, "mods": {"a": true}})", R"({"mods": {}})"}) {
    EXPECT_FALSE(json::from_value<NativeUserState>(json::parse(text).value())) << text;
  }
}

TEST(KeptFoldersNote, NamesEachRetainedFolderWithItsReasonInOrder) {
  RemovalOutcome outcome;
  EXPECT_EQ(engine_mods::kept_folders_note(outcome), std::nullopt);
  // Removed folders and kept-files notes alone make no note.
  outcome.removed_folders = {"/g/mods/gone"};
  outcome.kept_notes = {"greeneye:g: kept the files"};
  EXPECT_EQ(engine_mods::kept_folders_note(outcome), std::nullopt);
  // The path and reason of both entries go into the note in this order, parted by a semicolon, and
  // the closing sentence is written once for the whole list.
  outcome.retained = {
      {"/g/emf/mods/b", "player files or runtime settings were added or changed: log.txt", true,
       true},
      {"/g/quol/chain/a", "files changed", false, false}};
  EXPECT_EQ(engine_mods::kept_folders_note(outcome),
            "Kept mod folders to preserve player files: /g/emf/mods/b (player files or runtime "
            "settings were added or changed: log.txt); /g/quol/chain/a (files changed). These "
            "mods may still run through Quol or another loader; review or move these folders "
            "with the game closed.");
}

}  // namespace
}  // namespace quol::profile_records_test
