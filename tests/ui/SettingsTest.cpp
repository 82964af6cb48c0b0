// The settings store: the key's file, values of the wrong length, broken files, atomic
// replacement, a second process, and the hand-over to "General setup".
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/threads/MessageBox.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "ui/Settings.h"

namespace tessaly {
namespace {
namespace fs = std::filesystem;

// Opens in binary mode, so the comparisons below see the file byte for byte. A file that cannot be
// opened gives an empty string, the same result as an empty file.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the missing parent directories first, because a fresh temporary directory does not yet
// hold the key's own path. The unnamed stream is closed at the end of its statement, so the text
// has reached the file before the store reads it.
void WriteText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Repeats one byte's text with commas between: Hex(3, "02") gives "02,02,02". A count of 0 gives
// an empty string, which leaves a "hex:" value with no bytes after the colon.
std::string Hex(std::size_t count, const char* byte) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + std::string(byte);
    return text;
}

// Checks how a key name becomes a path. The leading "Software" is dropped, the other
// backslash-separated parts become directories, and the last one gets the ending ".reg".
TEST(SettingsStore, KeyMapsToAFileUnderTheConfigDirectory) {
    EXPECT_EQ(SettingsKeyName(1), "Software\\Quillon\\v1.0.9\\1");
    CSettingsStore store("/home/op/.config");
    EXPECT_EQ(store.File(), fs::path("/home/op/.config/Quillon/v1.0.9/1.reg"));
    EXPECT_EQ(UserSerialRoots("/home/op/.config").assignments,
              fs::path("/home/op/.config/Quillon/com-ports"));
    EXPECT_EQ(UserSerialRoots("/c").sysClassTty, fs::path("/sys/class/tty"));
    // These three names give no path: a ".." part could climb out of the root, an empty part
    // stands between two backslashes, and a slash would add a directory level that the key name
    // does not show.
    EXPECT_FALSE(CSettingsKey::FileOf("/r", "Software\\..\\x"));
    EXPECT_FALSE(CSettingsKey::FileOf("/r", "a\\\\b"));
    EXPECT_FALSE(CSettingsKey::FileOf("/r", "a/b"));

    // The value is copied before setenv, which may invalidate the pointer that getenv returned.
    // After that the pointer serves just as a flag for whether the variable was set at all.
    const char* oldXdg = getenv("XDG_CONFIG_HOME");
    const std::string saved = oldXdg ? oldXdg : "";
    setenv("XDG_CONFIG_HOME", "/xdg/conf", 1);
    EXPECT_EQ(CSettingsKey::UserRoot(), fs::path("/xdg/conf"));
    // A relative XDG_CONFIG_HOME is ignored and the root falls back to ".config" under HOME. HOME
    // is given a value first if it has none, since the expected path is built from getenv("HOME"),
    // which must not be null.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    setenv("HOME", getenv("HOME") ? getenv("HOME") : "/", 1);
    EXPECT_EQ(CSettingsKey::UserRoot(), fs::path(getenv("HOME")) / ".config");
    // The environment is shared by the whole test process, so it is put back for the tests that
    // follow. A variable that was unset is removed again instead of being left empty.
    if (oldXdg) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

// First start: no key; writing creates it with the factory memories and the fixed values;
// a later start reads back exactly what was written.
TEST(SettingsStore, FirstStartWritesTheKeyAndARestartReadsItBack) {
    test::CTempDir dir{"tessaly-settings-"};
    CSettingsStore store(dir.Path());
    PresetBlock block = MakeFactoryBlock();
    SoundSel sel;
    SoundNames names;
    ASSERT_EQ(store.Read(block, sel, names), CSettingsStore::Load::FirstStart);

    block.m_nCurMemory = 6;
    block.m_wp = WindowPlacement::FromGeometry(40, 50, 420, 310);
    SavedSetup setup;
    const std::vector<std::string> in{"USB Audio CODEC", "HDA Intel PCH"};
    const std::vector<std::string> out{"HDA Intel PCH"};
    // The untouched SavedSetup selects device 0 for input and output, so the names stored are the
    // first of each list. The test expects them back at its end as "USB Audio CODEC" and "HDA
    // Intel PCH".
    StoreSetup(setup, in, out, block, sel, names);
    CMessageRecorder messages;
    ASSERT_TRUE(store.Write(block, sel, names));
    EXPECT_TRUE(messages.Texts().empty());

    const std::string text = ReadText(store.File());
    EXPECT_EQ(text.rfind("[Software\\Quillon\\v1.0.9\\1]\n", 0), 0u) << text;
    // The dword is written as eight hex digits, so 0000000a is 10. In the string below, each
    // backslash is doubled in the file, and the C++ literal doubles it once more.
    EXPECT_NE(text.find("\n\"iTestValue\"=dword:0000000a\n"), std::string::npos);
    EXPECT_NE(text.find("\n\"iTestStr\"=\"%SystemRoot%\\\\System\\\\SamplApp.dll\"\n"),
              std::string::npos);
    CSettingsKey key;
    ASSERT_EQ(key.Load(store.File()), CSettingsKey::Status::Opened);
    // The text "%SystemRoot%\System\SamplApp.dll" has 32 characters, and the stored data counts
    // the terminating zero as well, which makes 33.
    EXPECT_EQ(key.Find("iTestStr")->data.size(), 33u);
    EXPECT_EQ(key.Find("m_preSet")->data.size(), 496u);
    EXPECT_EQ(key.Find("m_preSet_snd")->data.size(), 8u);
    EXPECT_EQ(key.Find("m_preSet")->type, RegType::Binary);
    EXPECT_EQ(key.Find("iTestValue")->type, RegType::Dword);

    PresetBlock readBlock;
    // Starts at 7, 7 so that a read which left the selection alone could not pass for the stored
    // 0, 0. The read goes through a new store object, so the values must come from the file.
    SoundSel readSel{7, 7};
    SoundNames readNames;
    ASSERT_EQ(CSettingsStore(dir.Path()).Read(readBlock, readSel, readNames),
              CSettingsStore::Load::Loaded);
    EXPECT_EQ(readBlock, block);
    EXPECT_EQ(readBlock.m_rec[2], MakeFactoryBlock().m_rec[2]);
    EXPECT_EQ(readSel, (SoundSel{0, 0}));
    EXPECT_EQ(readNames, (SoundNames{"USB Audio CODEC", "HDA Intel PCH"}));
}

// The CAT choice lives in values of its own beside the block, which it leaves byte for byte as
// it was.
TEST(SettingsStore, CatPttChoiceBesideTheBlock) {
    test::CTempDir dir{"tessaly-settings-"};
    CSettingsStore store(dir.Path());
    const PresetBlock block = MakeFactoryBlock();
    const SavedCatPtt cat{1, {3073, "/dev/serial/by-id/usb-Icom_IC-7300_02-if00", 19200}};
    ASSERT_TRUE(store.Write(block, SoundSel{}, SoundNames{}, &cat));
    PresetBlock readBlock;
    SoundSel sel;
    SoundNames names;
    SavedCatPtt readCat;
    ASSERT_EQ(store.Read(readBlock, sel, names, &readCat), CSettingsStore::Load::Loaded);
    EXPECT_EQ(readCat, cat);
    EXPECT_EQ(readBlock.ToBytes(), block.ToBytes());
    CSettingsKey key;
    ASSERT_EQ(key.Load(store.File()), CSettingsKey::Status::Opened);
    EXPECT_EQ(key.Find("m_preSet")->data.size(), 496u);
    EXPECT_EQ(key.Find("m_pttCatModel")->type, RegType::Dword);

    // Written without the CAT values (an older run): those already there stay.
    ASSERT_TRUE(store.Write(block, SoundSel{}, SoundNames{}));
    readCat = {};
    ASSERT_EQ(store.Read(readBlock, sel, names, &readCat), CSettingsStore::Load::Loaded);
    EXPECT_EQ(readCat, cat);
}

// A CAT choice that cannot be read whole (a damaged value, one of another type written by hand
// or by another program) must not leave "Tx" showing "TX" with no rig keyed and nothing said:
// PTT by CAT goes off with a message naming the values. A choice known to be off, or a file
// without CAT values (an older version's), says nothing.
TEST(SettingsStore, UnreadableCatChoiceIsTurnedOffWithAMessage) {
    const std::string key = "[Software\\Quillon\\v1.0.9\\1]\n";
    const std::string good =
        "\"m_pttCatModel\"=dword:00000002\n\"m_pttCatPort\"=\"127.0.0.1:4575\"\n";
    const CatPttSettings fallback{kRigModelNetRigctl, "localhost:4532", 0};
    const struct {
        std::string values;
        SavedCatPtt expected;
        std::string lost;  // the names the message gives, or empty: no message
    } cases[] = {
        {"\"m_pttCat\"=dword:00000001\n" + good, {1, {2, "127.0.0.1:4575", 0}}, ""},
        {"\"m_pttCat\"=\"1\"\n" + good, {0, {2, "127.0.0.1:4575", 0}}, "m_pttCat"},
        {"\"m_pttCat\"=hex:01\n\"m_pttCatModel\"=dword:ffffffff\n"
         "\"m_pttCatPort\"=dword:00000001\n\"m_pttCatBaud\"=dword:00002580\n",
         {0, {kRigModelNetRigctl, "localhost:4532", 9600}},
         "m_pttCat, m_pttCatModel, m_pttCatPort"},
        {"\"m_pttCat\"=dword:00000001\n\"m_pttCatPort\"=dword:00000001\n",
         {0, fallback},
         "m_pttCatPort"},
        {"\"m_pttCat\"=dword:00000001\n\"m_pttCatPort\"=\"\"\n", {0, fallback}, "m_pttCatPort"},
        {"\"m_pttCat\"=dword:00000001\n" + good + "\"m_pttCatBaud\"=hex:00,4b\n",
         {0, {2, "127.0.0.1:4575", 0}},
         "m_pttCatBaud"},
        {"\"m_pttCat\"=dword:00000000\n\"m_pttCatPort\"=dword:00000001\n", {0, fallback}, ""},
        {"\"m_preSet_snd_in\"=\"System default\"\n", {0, fallback}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        test::CTempDir dir{"tessaly-settings-"};
        CSettingsStore store(dir.Path());
        WriteText(store.File(), key + c.values);
        PresetBlock block;
        SoundSel sel;
        SoundNames names;
        SavedCatPtt cat;
        CMessageRecorder messages;
        ASSERT_EQ(store.Read(block, sel, names, &cat), CSettingsStore::Load::Loaded);
        EXPECT_EQ(cat, c.expected);
        const std::vector<std::string> texts = messages.Texts();
        if (c.lost.empty()) {
            EXPECT_TRUE(texts.empty());
            continue;
        }
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(store.File().string()), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find("(" + c.lost + ")"), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find("PTT by CAT (Hamlib) is off"), std::string::npos) << texts[0];
    }
}

// The noise reduction's switch and depth live in values of their own beside the block; a depth
// outside 6..20 dB is not taken.
TEST(SettingsStore, NoiseReductionBesideTheBlock) {
    test::CTempDir dir{"tessaly-settings-"};
    CSettingsStore store(dir.Path());
    const PresetBlock block = MakeFactoryBlock();
    const SavedNoiseReduction nr{1, 17};
    ASSERT_TRUE(store.Write(block, SoundSel{}, SoundNames{}, nullptr, &nr));
    PresetBlock readBlock;
    SoundSel sel;
    SoundNames names;
    SavedNoiseReduction readNr;
    ASSERT_EQ(store.Read(readBlock, sel, names, nullptr, &readNr), CSettingsStore::Load::Loaded);
    EXPECT_EQ(readNr, nr);
    EXPECT_EQ(readBlock.ToBytes(), block.ToBytes());

    // Hex 15 is 21, one above the upper limit of 20, so the depth comes back as kNrDepthDefault.
    // The switch beside it is valid and is still taken as 1.
    WriteText(store.File(),
              "[Software\\Quillon\\v1.0.9\\1]\n"
              "\"m_nr\"=dword:00000001\n"
              "\"m_nrDepth\"=dword:00000015\n");
    readNr = {};
    ASSERT_EQ(store.Read(readBlock, sel, names, nullptr, &readNr), CSettingsStore::Load::Loaded);
    EXPECT_EQ(readNr, (SavedNoiseReduction{1, kNrDepthDefault}));
}

// "Low latency" lives in a value of its own beside the block, off when it is missing.
TEST(SettingsStore, LowLatencyBesideTheBlock) {
    test::CTempDir dir{"tessaly-settings-"};
    CSettingsStore store(dir.Path());
    const PresetBlock block = MakeFactoryBlock();
    PresetBlock readBlock;
    SoundSel sel;
    SoundNames names;
    int32_t lowLatency = 0;
    ASSERT_TRUE(store.Write(block, SoundSel{}, SoundNames{}));
    // The two null pointers skip the CAT and noise reduction values, which come before this one in
    // the argument list. The file was just saved without a low latency value, so the result must
    // be 0.
    ASSERT_EQ(store.Read(readBlock, sel, names, nullptr, nullptr, &lowLatency),
              CSettingsStore::Load::Loaded);
    EXPECT_EQ(lowLatency, 0);
    const int32_t on = 1;
    ASSERT_TRUE(store.Write(block, SoundSel{}, SoundNames{}, nullptr, nullptr, &on));
    ASSERT_EQ(store.Read(readBlock, sel, names, nullptr, nullptr, &lowLatency),
              CSettingsStore::Load::Loaded);
    EXPECT_EQ(lowLatency, 1);
    EXPECT_EQ(readBlock.ToBytes(), block.ToBytes());
    CSettingsKey key;
    ASSERT_EQ(key.Load(store.File()), CSettingsKey::Status::Opened);
    EXPECT_EQ(key.Find("m_lowLatency")->type, RegType::Dword);
    EXPECT_EQ(key.Find("m_preSet")->data.size(), 496u);
}

// A value that fits fills its length from the start; a longer one is not taken.
TEST(SettingsStore, ValuesOfTheWrongLength) {
    // The two lengths of a row are independent, so each row tests both values at once. The limits
    // are 496 bytes for the block and 8 for the sound selection; 497 and 9 are each one byte too
    // long.
    struct Case {
        const char* name;
        int preSetLength;  // bytes of 0x02 in "m_preSet"; -1: no such value
        int sndLength;     // bytes of 0x03 in "m_preSet_snd"; -1: no such value
    };
    const Case cases[] = {
        {"shorter", 110, 4}, {"longer", 497, 9}, {"empty", 0, 0},
        {"missing", -1, -1}, {"exact", 496, 8},  {"one byte", 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CTempDir dir{"tessaly-settings-"};
        CSettingsStore store(dir.Path());
        std::string text = "[Software\\Quillon\\v1.0.9\\1]\n";
        // A length of -1 leaves the line out of the file, while 0 writes the name with an empty
        // value. Both must leave the caller's data as it was.
        if (c.preSetLength >= 0) {
            text +=
                "\"m_preSet\"=hex:" + Hex(static_cast<std::size_t>(c.preSetLength), "02") + "\n";
        }
        if (c.sndLength >= 0) {
            text +=
                "\"m_preSet_snd\"=hex:" + Hex(static_cast<std::size_t>(c.sndLength), "03") + "\n";
        }
        WriteText(store.File(), text);

        const PresetBlock factory = MakeFactoryBlock();
        PresetBlock block = factory;
        // Values that differ from the file's bytes, so the comparison shows which bytes the read
        // replaced and which it left.
        SoundSel sel{5, 6};
        SoundNames names;
        ASSERT_EQ(store.Read(block, sel, names), CSettingsStore::Load::Loaded);

        // Builds the expected block from the factory bytes. With length 110, bytes 0 to 109 become
        // 2 and the rest stay factory values; with 497 nothing is replaced.
        PresetBlock::Bytes expected = factory.ToBytes();
        if (c.preSetLength > 0 && c.preSetLength <= 496) {
            std::fill_n(expected.begin(), c.preSetLength, std::byte{2});
        }
        // The reserved bytes are ignored when read and written as 0.
        std::fill_n(expected.begin() + PresetBlock::kOffReserved, 3, std::byte{0});
        EXPECT_EQ(block.ToBytes(), expected);
        // The same rule in eight bytes: a length of 4 replaces the first half and keeps the second
        // from {5, 6}, while 7 leaves just the last byte as it was.
        SoundSel::Bytes expectedSel = SoundSel{5, 6}.ToBytes();
        if (c.sndLength > 0 && c.sndLength <= 8) {
            std::fill_n(expectedSel.begin(), c.sndLength, std::byte{3});
        }
        EXPECT_EQ(sel.ToBytes(), expectedSel);
    }
}

// Nothing in the file may crash the start or be half-trusted: a file that breaks the format
// is set aside and the start goes on with the factory set-up.
TEST(SettingsStore, UnparseableFileStartsWithTheFactorySetUp) {
    const std::string header = "[Software\\Quillon\\v1.0.9\\1]\n";
    const std::string good = "\"m_preSet\"=hex:" + Hex(496, "07") + "\n";
    // The binary case passes its length of 8, because the text holds zero bytes that would
    // otherwise end it. Its literal is split since the E after \x7f is itself a hex digit and
    // would be read as part of the escape.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"empty file", ""},
        {"no header", good},
        {"binary junk", std::string("\x7f"
                                    "ELF\0\0\x01\xff",
                                    8)},
        {"odd hex digit", header + "\"m_preSet\"=hex:0,01\n"},
        {"bad hex", header + "\"m_preSet\"=hex:0g\n"},
        {"trailing comma", header + "\"m_preSet\"=hex:01,\n"},
        {"short dword", header + "\"iTestValue\"=dword:a\n"},
        {"unknown type", header + "\"x\"=qword:00\n"},
        {"unterminated name", header + "\"m_preSet=hex:01\n"},
        {"bad escape", header + "\"x\"=\"a\\n\"\n"},
        {"two keys", header + good + header},
        {"a good value, then garbage", header + good + "garbage\n"},
        {"too big", header + "; " + std::string(2 << 20, 'x') + "\n"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        test::CTempDir dir{"tessaly-settings-"};
        CSettingsStore store(dir.Path());
        WriteText(store.File(), text);
        PresetBlock block = MakeFactoryBlock();
        SoundSel sel;
        SoundNames names;
        CMessageRecorder messages;
        EXPECT_EQ(store.Read(block, sel, names), CSettingsStore::Load::Unreadable);
        // Reading is all or nothing. In the case with a good value before the garbage, the block
        // of 07 bytes parses, yet none of it may reach the caller's block.
        EXPECT_EQ(block, MakeFactoryBlock());
        EXPECT_EQ(sel, SoundSel{});
        // Kept aside for the user, who is told where; the first-start save then writes a
        // clean key.
        const std::string kept = store.File().string() + ".bad";
        // The damaged file is kept byte for byte under the new name. Every case has a fresh
        // directory, so the name here is plain ".bad" without a number.
        EXPECT_EQ(ReadText(kept), text);
        ASSERT_EQ(messages.Messages().size(), 1u);
        EXPECT_NE(messages.Messages()[0].strText.find(kept), std::string::npos)
            << messages.Messages()[0].strText;
        ASSERT_TRUE(store.Write(block, sel, names));
        EXPECT_EQ(store.Read(block, sel, names), CSettingsStore::Load::Loaded);
        // The count is still 1, so neither the save nor the second read showed another message.
        EXPECT_EQ(messages.Messages().size(), 1u);
    }
    // A directory where the file should be cannot be read either, and does not crash.
    CMessageRecorder messages;
    test::CTempDir dir{"tessaly-settings-"};
    CSettingsStore store(dir.Path());
    // Makes "1.reg" itself a directory, so the path exists but holds no readable content. The
    // result must be Unreadable and not FirstStart.
    fs::create_directories(store.File());
    PresetBlock block;
    SoundSel sel;
    SoundNames names;
    EXPECT_EQ(store.Read(block, sel, names), CSettingsStore::Load::Unreadable);
}

// Each damaged file is kept under a name of its own: a later one never replaces an earlier one.
TEST(SettingsStore, DamagedFilesAreKeptNumbered) {
    test::CTempDir dir{"tessaly-settings-"};
    CSettingsStore store(dir.Path());
    CMessageRecorder messages;
    const std::string base = store.File().string();
    // Each read moves the damaged file away, so the next pass writes a new one at the same path.
    // The first kept name carries no number and the second starts at 2.
    for (const char* text : {"first damage", "second damage", "third damage"}) {
        WriteText(store.File(), text);
        PresetBlock block;
        SoundSel sel;
        SoundNames names;
        EXPECT_EQ(store.Read(block, sel, names), CSettingsStore::Load::Unreadable);
    }
    EXPECT_EQ(ReadText(base + ".bad"), "first damage");
    EXPECT_EQ(ReadText(base + ".bad.2"), "second damage");
    EXPECT_EQ(ReadText(base + ".bad.3"), "third damage");
    ASSERT_EQ(messages.Messages().size(), 3u);
    EXPECT_NE(messages.Messages()[2].strText.find(base + ".bad.3"), std::string::npos);
    EXPECT_EQ(messages.Messages()[2].icon, MsgIcon::Warning);
}

// A save has to merge into the key already there: the known values are replaced, and a value the
// store does not know is carried over. The loop saves four times into the same file, so "kept"
// must survive each of those saves.
TEST(SettingsStore, KeyFileCarriesAnyStringAndUnknownValuesSurviveASave) {
    test::CTempDir dir{"tessaly-settings-"};
    CSettingsStore store(dir.Path());
    // The strings cover an empty name, characters that need escaping inside quotes, control
    // characters, and UTF-8 sequences of more than one byte.
    const std::string odd[] = {"", "quote \" and back\\slash", "tab\there\x01",
                               "Ger\xc3\xa4t \xe2\x84\x96 2"};
    WriteText(store.File(), "[Software\\Quillon\\v1.0.9\\1]\n\"kept\"=dword:12345678\n");
    for (const std::string& name : odd) {
        SCOPED_TRACE(name);
        CMessageRecorder messages;
        ASSERT_TRUE(store.Write(PresetBlock{}, SoundSel{}, SoundNames{name, "out " + name}));
        PresetBlock block;
        SoundSel sel;
        SoundNames names;
        ASSERT_EQ(store.Read(block, sel, names), CSettingsStore::Load::Loaded);
        EXPECT_EQ(names, (SoundNames{name, "out " + name}));
        CSettingsKey key;
        ASSERT_EQ(key.Load(store.File()), CSettingsKey::Status::Opened);
        // Stops the test here if the value is gone, since the next check dereferences the result
        // of Find. The dword 12345678 is held with its lowest byte first, hence 78 56 34 12.
        ASSERT_NE(key.Find("kept"), nullptr);
        EXPECT_EQ(key.Find("kept")->data,
                  (std::vector<std::byte>{std::byte{0x78}, std::byte{0x56}, std::byte{0x34},
                                          std::byte{0x12}}));
    }
}

TEST(SettingsStore, UnwritableStoreShowsTheMessageAndKeepsNothingHalfWritten) {
    test::CTempDir dir{"tessaly-settings-"};
    // The directory the key's file belongs in is a file: the key cannot be created.
    WriteText(dir.Path() / "Quillon", "in the way");
    // The store needs "Quillon" as a directory, and no directory can be made beneath a plain file.
    // This fails for every user, root included, which taking away write permission would not.
    CSettingsStore store(dir.Path());
    CMessageRecorder messages;
    EXPECT_FALSE(store.Write(MakeFactoryBlock(), SoundSel{}, SoundNames{}));
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Messages()[0].strText, "Could not save preferences to registry.");
    EXPECT_EQ(messages.Messages()[0].strCaption, "Quillon filter");
    EXPECT_EQ(messages.Messages()[0].icon, MsgIcon::Error);
}

// A save that runs out of space half-way leaves the previous file whole: the new content is
// written beside it and only renamed over it once complete.
TEST(SettingsStore, SaveReplacesTheFileAtomically) {
    test::CTempDir dir{"tessaly-settings-"};
    CSettingsStore store(dir.Path());
    PresetBlock first = MakeFactoryBlock();
    first.m_rec[3].nPassLow = 123;
    {
        CMessageRecorder messages;
        ASSERT_TRUE(store.Write(first, SoundSel{}, SoundNames{}));
    }
    const std::string before = ReadText(store.File());
    // The inode number tells a replaced file from one rewritten in place: a rename over the path
    // brings a new number, while writing into the old file keeps it.
    const auto inode = [&] {
        struct stat st {};
        stat(store.File().c_str(), &st);
        return st.st_ino;
    };
    const auto inodeBefore = inode();

    // A child process whose file-size limit stands for a full disk.
    const pid_t child = fork();
    // The limit is set in a child because it applies to the whole process, and an ordinary process
    // cannot raise a lowered hard limit again. The parent needs to write freely afterwards.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ ends the process at the limit. When it is ignored, the write fails
        // with an error instead, and the store's own failure path runs.
        signal(SIGXFSZ, SIG_IGN);
        // The block alone takes 496 * 2 hex digits and 495 commas, 1487 characters, so a limit of
        // 1000 bytes stops the save part-way.
        const rlimit small{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &small);
        CMessageRecorder messages;
        PresetBlock second = first;
        second.m_rec[3].nPassLow = 456;
        const bool written = store.Write(second, SoundSel{}, SoundNames{});
        // The exit code carries the verdict to the parent: 0 if the save failed with exactly one
        // message. _exit skips the exit handlers and the flushing of output buffers inherited from
        // the parent.
        _exit(!written && messages.Messages().size() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadText(store.File()), before);
    EXPECT_EQ(inode(), inodeBefore);
    // The partly written file must be gone too, so the key's file is the sole entry in its
    // directory.
    for (const auto& entry : fs::directory_iterator(store.File().parent_path())) {
        EXPECT_EQ(entry.path().filename(), "1.reg") << "left behind: " << entry.path();
    }

    // A complete save replaces the file by a new one rather than writing into it.
    PresetBlock second = first;
    second.m_rec[3].nPassLow = 456;
    CMessageRecorder messages;
    ASSERT_TRUE(store.Write(second, SoundSel{}, SoundNames{}));
    // The new file is complete before it takes over the name, so both exist at once and cannot
    // share an inode number.
    EXPECT_NE(inode(), inodeBefore);
    PresetBlock read;
    SoundSel sel;
    SoundNames names;
    ASSERT_EQ(store.Read(read, sel, names), CSettingsStore::Load::Loaded);
    EXPECT_EQ(read.m_rec[3].nPassLow, 456);
}

// The second process: reads the store named by TESSALY_SETTINGS_CHILD and prints what it found.
void ChildReadsTheStore() {
    // The variable is set whenever this runs, because the test that calls it is registered under
    // that same condition.
    CSettingsStore store(getenv("TESSALY_SETTINGS_CHILD"));
    PresetBlock block = MakeFactoryBlock();
    SoundSel sel;
    SoundNames names;
    const auto load = store.Read(block, sel, names);
    // The leading newline puts the record at the start of a line, whatever the test framework
    // printed before it. The parent searches for this exact text, so a change of format or order
    // must be made in both places.
    std::printf("\nload=%d", static_cast<int>(load));
    for (int32_t v : block.m_rec[3].ToArray()) std::printf(" %d", v);
    std::printf(" sel=%d,%d in=%s\n", sel.nIn, sel.nOut, names.strIn.c_str());
}

// Registered only in the child, so ordinary runs never list it.
[[maybe_unused]] const bool g_childRegistered = [] {
    // The lambda initialises a constant at namespace scope, so it runs during start-up and the
    // test is registered before the framework applies its filter.
    if (getenv("TESSALY_SETTINGS_CHILD") != nullptr) {
        ::testing::RegisterTest("SettingsChild", "Read", nullptr, nullptr, __FILE__, __LINE__,
                                []() -> ::testing::Test* {
                                    struct T : ::testing::Test {
                                        void TestBody() override { ChildReadsTheStore(); }
                                    };
                                    // The framework takes ownership of the returned object and
                                    // deletes it after the test.
                                    return new T;
                                });
    }
    return true;
}();

// "Save" on M3, exit, start again: a real second process finds what the first one wrote.
TEST(SettingsStore, ASecondProcessReadsWhatTheFirstWrote) {
    test::CTempDir dir{"tessaly-settings-"};
    CSettingsStore store(dir.Path());
    PresetBlock block = MakeFactoryBlock();
    // The fifteen numbers come back in this same order through ToArray in the child's output.
    block.m_rec[3] = PresetRec{410, 2350, 1500, 250, 2, 1, 1, 0, 1, 1, 0, 0, 1, 1, 1};
    CMessageRecorder messages;
    ASSERT_TRUE(store.Write(block, SoundSel{1, 0}, SoundNames{"USB Audio CODEC", "x"}));

    // Starts this same test program again with a filter for the child's test and the directory in
    // its environment. Nothing in memory is shared, so the values can reach the child just through
    // the file.
    const std::string output = test::RunSelf(QCoreApplication::applicationFilePath().toStdString(),
                                             "--gtest_filter=SettingsChild.Read",
                                             {"TESSALY_SETTINGS_CHILD=" + dir.Path().string()});
    EXPECT_NE(output.find("\nload=0 410 2350 1500 250 2 1 1 0 1 1 0 0 1 1 1 sel=1,0 "
                          "in=USB Audio CODEC\n"),
              std::string::npos)
        << output;
}

// Input and output are chosen as a pair: if either card cannot be found, both keep their start-up
// values. Without saved names the indices decide, if they are in range; with names, the card's
// present position counts, even when the saved index was different.
TEST(SettingsHandOver, SoundCardsFoundByIndexOrName) {
    const std::vector<std::string> in{"HDA Intel PCH", "USB Audio CODEC"};
    const std::vector<std::string> out{"HDA Intel PCH", "USB Audio CODEC", "Loopback"};
    struct Case {
        const char* name;
        SoundSel saved;
        SoundNames names;
        int32_t in, out;  // expected; the start-up values are 0, 0
    };
    // In "negative index" the output index 1 would be valid, yet the result is 0, 0 because the
    // input failed. In "renumbered beyond the devices", 5 and 7 fit no device, but the names are
    // found at 1 and 0.
    const Case cases[] = {
        {"indices within the devices", {1, 2}, {}, 1, 2},
        {"input index 2 of two devices", {2, 0}, {}, 0, 0},
        {"negative index", {-1, 1}, {}, 0, 0},
        {"names match at the indices", {1, 1}, {"USB Audio CODEC", "USB Audio CODEC"}, 1, 1},
        {"renumbered: found by name", {0, 0}, {"USB Audio CODEC", "Loopback"}, 1, 2},
        {"renumbered beyond the devices", {5, 7}, {"USB Audio CODEC", "HDA Intel PCH"}, 1, 0},
        {"input card gone", {1, 2}, {"Behringer UCA202", "Loopback"}, 0, 0},
        {"output card gone", {1, 0}, {"USB Audio CODEC", "Behringer UCA202"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t devIn = 0, devOut = 0;
        ChooseSoundCards(c.saved, c.names, in, out, devIn, devOut);
        EXPECT_EQ(devIn, c.in);
        EXPECT_EQ(devOut, c.out);
    }
    // Without sound cards the start-up values -1, -1 stay.
    int32_t devIn = -1, devOut = -1;
    // With empty lists no index can be in range, so the call must leave both values untouched.
    ChooseSoundCards(SoundSel{-1, -1}, SoundNames{}, {}, {}, devIn, devOut);
    EXPECT_EQ(devIn, -1);
    EXPECT_EQ(devOut, -1);
}

TEST(SettingsHandOver, SetupValuesAndPort) {
    SavedSetup setup;
    setup.m_nQuatroFreq = {100, 200, 300, 400};
    setup.m_chkTxSpeechProc = 1;
    setup.m_chkTxOnPn = 0x1ff;  // only the low byte is kept
    setup.m_chkScroll = 1;
    setup.m_chkHorizontal = 0;
    setup.m_chkShiftFilter = 0;
    setup.m_nDevInSel = 1;
    // There are two devices, so index 4 has no name. The index is stored as it is, and the output
    // name becomes an empty string.
    setup.m_nDevOutSel = 4;
    setup.m_nComPort = 3;
    PresetBlock block;
    SoundSel sel;
    SoundNames names;
    const std::vector<std::string> in{"a", "b"};
    StoreSetup(setup, in, in, block, sel, names);
    EXPECT_EQ(block.m_nQuatroSaved, (std::array<int32_t, 4>{100, 200, 300, 400}));
    // The bytes stand in the order speech processing, TxOnPn, scroll, horizontal, shift filter.
    // The low byte of 0x1ff is 0xff, which reads as -1 in a signed byte.
    EXPECT_EQ(block.m_bSaved, (std::array<int8_t, 5>{1, -1, 1, 0, 0}));
    EXPECT_EQ(block.m_nComSaved, 3);
    EXPECT_EQ(sel, (SoundSel{1, 4}));
    EXPECT_EQ(names, (SoundNames{"b", ""}));

    SavedSetup loaded;
    LoadSetup(block, loaded);
    EXPECT_EQ(loaded.m_nQuatroFreq, setup.m_nQuatroFreq);
    EXPECT_EQ(loaded.m_chkTxSpeechProc, 1);
    EXPECT_EQ(loaded.m_chkTxOnPn, -1);  // the byte widened with its sign
    EXPECT_EQ(loaded.m_chkShiftFilter, 0);

    // Stands in for the check of whether a port exists: here just port 2 does. The first argument
    // of ChooseComPort is the saved port and the second is the probe's choice.
    const auto only2 = [](int n) { return n == 2; };
    // A saved 0 is kept even though the probe found port 2 and the check would refuse 0.
    EXPECT_EQ(ChooseComPort(0, 2, only2), 0);
    EXPECT_EQ(ChooseComPort(2, 1, only2), 2);
    EXPECT_EQ(ChooseComPort(3, 2, only2), 2);  // saved port gone: the probe's choice
    EXPECT_EQ(ChooseComPort(3, 0, only2), 0);
    // A negative saved port counts as gone. The probe's choice of 1 is returned although the check
    // would refuse it, so the check applies to the saved port and not to the probe's.
    EXPECT_EQ(ChooseComPort(-5, 1, only2), 1);
}

}  // namespace
}  // namespace tessaly
