/*
 * Checks the wave writer, the wave reader and the naming of temporary files against the real file
 * system. Recordings made by the writer are compared byte by byte with a hand-built header, then
 * read back through the reader. For the reader alone, small helpers assemble RIFF files chunk by
 * chunk, a table pairs each one with the result expected from Open, and one loop writes them to
 * disk and opens them. Environment variables are changed only through a scope guard, so one test's
 * settings do not leak into the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/TempFiles.h"
#include "engine/WaveFile.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, so a caller sees it as a wrong size.
std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream closes on return, which flushes the bytes before the reader opens the same path.
void WriteAll(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// Little helpers to assemble files chunk by chunk.
void Add32(std::vector<uint8_t>& v, uint32_t x) {
    // Lowest byte first, as RIFF requires: 8008 is 0x1F48 and becomes 48 1F 00 00.
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void Add16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void AddId(std::vector<uint8_t>& v, const char* id) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(id[i]));
}

// The size argument changes only the declared length; the body written is 16 bytes regardless. A
// caller that declares 18 must append the other two bytes itself.
std::vector<uint8_t> FmtChunk(uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits,
                              uint32_t size = 16) {
    std::vector<uint8_t> v;
    AddId(v, "fmt ");
    Add32(v, size);
    Add16(v, tag);
    Add16(v, ch);
    Add32(v, rate);
    // Bytes per second: 8008 * 1 * 16 / 8 = 16016.
    Add32(v, rate * ch * bits / 8);
    Add16(v, static_cast<uint16_t>(ch * bits / 8));
    Add16(v, bits);
    return v;
}

// UINT32_MAX means "declare the real body size", so that one value cannot itself be used as a
// false size. No pad byte is added after an odd body; the caller does that.
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& body,
                           uint32_t declared = UINT32_MAX) {
    std::vector<uint8_t> v;
    AddId(v, id);
    Add32(v, declared == UINT32_MAX ? static_cast<uint32_t>(body.size()) : declared);
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

std::vector<uint8_t> Riff(const std::vector<std::vector<uint8_t>>& chunks) {
    std::vector<uint8_t> body;
    AddId(body, "WAVE");
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    std::vector<uint8_t> v;
    AddId(v, "RIFF");
    // The RIFF size counts the form type and the chunks but not the 8 bytes of id and size before
    // them.
    Add32(v, static_cast<uint32_t>(body.size()));
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

class WaveFile : public ::testing::Test {
  protected:
    // Must stay declared before m_dir, which is initialised from it; members are initialised in
    // order of declaration.
    test::CTempDir m_tmp{"tessaly-wavefile."};
    const fs::path m_dir = m_tmp.Path();
};

TEST_F(WaveFile, RecordingHasTheExactHeaderAndSizes) {
    const fs::path p = m_dir / "rec.qln";
    CWaveWriter w;
    ASSERT_TRUE(w.Create(p, 8008));
    // An empty recording is already a valid file.
    EXPECT_EQ(ReadAll(p).size(), kWaveHeaderBytes);
    std::vector<int16_t> block(512);
    for (int n = 0; n < 3; ++n) {
        // The three blocks cover 0 to 511, 1000 to 1511 and 2000 to 2511, so no sample value
        // repeats and a lost or swapped block shows.
        for (int i = 0; i < 512; ++i) block[i] = static_cast<int16_t>(n * 1000 + i);
        // Append counts bytes, not samples: 512 samples of 2 bytes are 1024.
        ASSERT_TRUE(w.Append(block.data(), 1024));
    }
    ASSERT_TRUE(w.Close());

    const std::vector<uint8_t> f = ReadAll(p);
    // The 46 header bytes are 12 for RIFF, size and WAVE, 8 + 18 for the format chunk and 8 for
    // the data chunk header.
    ASSERT_EQ(f.size(), 46u + 1024u * 3);
    std::vector<uint8_t> expect;
    AddId(expect, "RIFF");
    Add32(expect, static_cast<uint32_t>(f.size() - 8));
    AddId(expect, "WAVE");
    AddId(expect, "fmt ");
    Add32(expect, 18);
    Add16(expect, 1);
    Add16(expect, 1);
    Add32(expect, 8008);
    Add32(expect, 16016);
    Add16(expect, 2);
    Add16(expect, 16);
    // The extension size, zero here; these two bytes make the format chunk 18 long instead of 16.
    Add16(expect, 0);
    AddId(expect, "data");
    Add32(expect, 3072);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 46), expect);
    int16_t last = 0;
    // The last sample of the third block: 46 + 2048 + 1022 = 3116, two bytes before the end of the
    // 3118-byte file. Its value is 2 * 1000 + 511.
    std::memcpy(&last, &f[46 + 2 * 1024 + 2 * 511], 2);
    EXPECT_EQ(last, 2511);

    // Read back: same samples, same format.
    CWaveReader r;
    ASSERT_EQ(r.Open(p), CWaveReader::Result::Ok);
    EXPECT_TRUE(r.IsPcm16Mono(8008));
    EXPECT_FALSE(r.IsPcm16Mono(8000));
    EXPECT_EQ(r.DataBytes(), 3072u);
    std::vector<uint8_t> got(4096);
    // Asking for more than is left gives a short count, and the next call gives 0 for the end.
    EXPECT_EQ(r.Read(got.data(), got.size()), 3072u);
    EXPECT_EQ(0, std::memcmp(got.data(), &f[46], 3072));
    EXPECT_EQ(r.Read(got.data(), got.size()), 0u);
    ASSERT_TRUE(r.Rewind());
    EXPECT_EQ(r.Read(got.data(), 10), 10u);
}

TEST_F(WaveFile, SizesAreCurrentAfterEachUpdateWhileRecording) {
    const fs::path p = m_dir / "live.qln";
    CWaveWriter w;
    ASSERT_TRUE(w.Create(p, 8008));
    std::vector<uint8_t> block(1024, 7);
    w.Append(block.data(), block.size());
    w.Append(block.data(), block.size());
    // Brings the header up to the two blocks appended so far, 2048 bytes, while the file stays
    // open for writing.
    ASSERT_TRUE(w.UpdateSizes());
    w.Append(block.data(), block.size());  // not yet counted in the header
    // Another reader sees a valid file holding at least what the header declares.
    CWaveReader r;
    ASSERT_EQ(r.Open(p), CWaveReader::Result::Ok);
    EXPECT_EQ(r.DataBytes(), 2048u);
    r.Close();
    ASSERT_TRUE(w.Close());
    // The same reader object is opened again after Close and must take the new size from the
    // header, now 3 * 1024.
    ASSERT_EQ(r.Open(p), CWaveReader::Result::Ok);
    EXPECT_EQ(r.DataBytes(), 3072u);
}

TEST_F(WaveFile, CreateFailureIsReportedWithTheReason) {
    CWaveWriter w;
    EXPECT_FALSE(w.Create(m_dir / "no-such-dir" / "x.qln", 8008));
    EXPECT_NE(w.Error().find("No such file"), std::string::npos) << w.Error();
    // A writer whose Create failed must still accept these calls and answer false.
    EXPECT_FALSE(w.Append("ab", 2));
    EXPECT_FALSE(w.Close());
}

TEST_F(WaveFile, WriteFailureIsReported) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    CWaveWriter w;
    // /dev/full accepts the open and refuses every write once buffered data is flushed.
    EXPECT_FALSE(w.Create("/dev/full", 8008));
    EXPECT_FALSE(w.Error().empty());
}

// One input file and what Open must return for it. The name also serves as file name and trace
// label, so it must be unique and fit for a path.
struct ReaderCase {
    const char* name;
    std::vector<uint8_t> bytes;
    CWaveReader::Result result;
    uint64_t dataBytes;  // checked for Ok
    uint32_t rate;       // checked for Ok
};

std::vector<ReaderCase> ReaderCases() {
    const std::vector<uint8_t> pcm(100, 1);
    const auto fmt8008 = FmtChunk(1, 1, 8008, 16);
    std::vector<ReaderCase> cases;
    cases.push_back(
        {"plain", Riff({fmt8008, Chunk("data", pcm)}), CWaveReader::Result::Ok, 100, 8008});
    cases.push_back({"rate8000", Riff({FmtChunk(1, 1, 8000, 16), Chunk("data", pcm)}),
                     CWaveReader::Result::Ok, 100, 8000});
    // Chunks in another order and among foreign chunks, with an odd-sized one padded.
    cases.push_back({"dataFirstAmongOthers",
                     Riff({Chunk("LIST", {1, 2, 3, 0}), Chunk("data", pcm),
                           Chunk("junk", {9, 9, 9, 0}), fmt8008}),
                     CWaveReader::Result::Ok, 100, 8008});
    {
        // Declares 3 bytes but takes up 4 with the pad. A reader that skipped only 3 would look
        // for the next chunk id one byte early and lose the format chunk.
        auto odd = Chunk("odd ", {1, 2, 3});
        odd.push_back(0);  // pad byte
        cases.push_back({"oddChunkPadded", Riff({odd, fmt8008, Chunk("data", pcm)}),
                         CWaveReader::Result::Ok, 100, 8008});
    }
    // An 18-byte format chunk as the program writes it; a 40-byte extensible one.
    {
        // Declares 18 bytes with 16 present; the two added next complete it, otherwise the data
        // chunk's id would be taken as part of the format.
        auto f18 = FmtChunk(1, 1, 8008, 16, 18);
        Add16(f18, 0);
        cases.push_back(
            {"fmt18", Riff({f18, Chunk("data", pcm)}), CWaveReader::Result::Ok, 100, 8008});
    }
    // Absurd sizes: a data chunk claiming 4 GB is clamped to the file; the RIFF size is ignored.
    cases.push_back({"dataSizeAbsurd", Riff({fmt8008, Chunk("data", pcm, 0xFFFFFFF0u)}),
                     CWaveReader::Result::Ok, 100, 8008});
    {
        auto v = Riff({fmt8008, Chunk("data", pcm)});
        // Bytes 4 to 7 hold the RIFF size.
        v[4] = v[5] = v[6] = v[7] = 0xFF;
        cases.push_back({"riffSizeAbsurd", v, CWaveReader::Result::Ok, 100, 8008});
    }
    // A foreign chunk whose size jumps past the end hides what follows it.
    cases.push_back({"skipPastEnd",
                     Riff({fmt8008, Chunk("LIST", {1, 2}, 0xFFFFFFFEu), Chunk("data", pcm)}),
                     CWaveReader::Result::WrongFormat, 0, 0});
    // Both a format and a data chunk are required. Reaching the end without one of them is
    // WrongFormat, not Unreadable.
    cases.push_back({"noData", Riff({fmt8008}), CWaveReader::Result::WrongFormat, 0, 0});
    cases.push_back({"noFmt", Riff({Chunk("data", pcm)}), CWaveReader::Result::WrongFormat, 0, 0});
    {
        auto shortFmt = Chunk("fmt ", {1, 0, 1, 0, 0x48, 0x1f, 0, 0});
        cases.push_back({"fmtShorterThan16", Riff({shortFmt, Chunk("data", pcm)}),
                         CWaveReader::Result::WrongFormat, 0, 0});
    }
    {
        // A format chunk that declares 16 bytes but the file ends inside it: unreadable.
        auto v = Riff({FmtChunk(1, 1, 8008, 16)});
        // Leaves 30 of 36 bytes. The format body starts at byte 20, so only 10 of its 16 bytes
        // remain.
        v.resize(v.size() - 6);
        cases.push_back({"fmtTruncated", v, CWaveReader::Result::Unreadable, 0, 0});
    }
    {
        // The 12-byte header is complete, so a wrong id is WrongFormat; a header that ends early,
        // as in the cases further down, is Unreadable.
        std::vector<uint8_t> v;
        AddId(v, "RIFX");
        Add32(v, 4);
        AddId(v, "WAVE");
        cases.push_back({"notRiff", v, CWaveReader::Result::WrongFormat, 0, 0});
    }
    {
        std::vector<uint8_t> v;
        AddId(v, "RIFF");
        Add32(v, 4);
        AddId(v, "AVI ");
        cases.push_back({"notWave", v, CWaveReader::Result::WrongFormat, 0, 0});
    }
    cases.push_back({"empty", {}, CWaveReader::Result::Unreadable, 0, 0});
    cases.push_back(
        {"headerCutShort", {'R', 'I', 'F', 'F', 1, 0}, CWaveReader::Result::Unreadable, 0, 0});
    cases.push_back({"formTypeMissing",
                     {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W'},
                     CWaveReader::Result::Unreadable,
                     0,
                     0});
    {
        // A data chunk header at the very end: found, with nothing to play.
        auto v = Riff({fmt8008});
        // Added after Riff has computed its size, so the RIFF size does not cover this header and
        // the reader must find it all the same. The declared 1000 is clamped to the 0 bytes that
        // follow.
        AddId(v, "data");
        Add32(v, 1000);
        cases.push_back({"dataHeaderAtEnd", v, CWaveReader::Result::Ok, 0, 8008});
    }
    return cases;
}

TEST_F(WaveFile, ReaderFollowsTheChunkRulesAndNeverTrustsASize) {
    for (const ReaderCase& c : ReaderCases()) {
        SCOPED_TRACE(c.name);
        const fs::path p = m_dir / (std::string(c.name) + ".wav");
        WriteAll(p, c.bytes);
        CWaveReader r;
        // A mismatch ends the whole test here, so the cases after it do not run.
        ASSERT_EQ(r.Open(p), c.result);
        if (c.result != CWaveReader::Result::Ok) continue;
        EXPECT_EQ(r.DataBytes(), c.dataBytes);
        EXPECT_EQ(r.Format().nSamplesPerSec, c.rate);
        // Reading goes to the end of the file, never further.
        std::vector<uint8_t> buf(1 << 16);
        std::size_t total = 0;
        while (std::size_t n = r.Read(buf.data(), 1000)) total += n;
        // The total can exceed the data size because Read does not stop at the end of the data
        // chunk. In dataFirstAmongOthers the 100 data bytes are followed by 12 of junk and 24 of
        // format, 136 in all.
        EXPECT_GE(total, c.dataBytes);
        EXPECT_LE(total, c.bytes.size());
    }
}

TEST_F(WaveFile, WhatFollowsTheDataChunkIsReadAsSamples) {
    const std::vector<uint8_t> pcm(64, 1);
    const auto bytes = Riff({FmtChunk(1, 1, 8008, 16), Chunk("data", pcm), Chunk("LIST", {5, 5})});
    WriteAll(m_dir / "tail.wav", bytes);
    CWaveReader r;
    ASSERT_EQ(r.Open(m_dir / "tail.wav"), CWaveReader::Result::Ok);
    std::vector<uint8_t> buf(1024);
    // The 10 extra bytes are the LIST chunk: 8 of header and 2 of body.
    EXPECT_EQ(r.Read(buf.data(), buf.size()), 64u + 10u);
}

TEST_F(WaveFile, MissingFilesDirectoriesAndFifosAreUnreadable) {
    CWaveReader r;
    EXPECT_EQ(r.Open(m_dir / "absent.wav"), CWaveReader::Result::Unreadable);
    // Linux lets a directory be opened for reading, so a successful open alone does not prove a
    // usable file.
    EXPECT_EQ(r.Open(m_dir), CWaveReader::Result::Unreadable);
    const fs::path fifo = m_dir / "pipe.wav";
    // Nothing ever writes to this pipe, so a plain blocking open for reading would wait forever
    // and hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(r.Open(fifo), CWaveReader::Result::Unreadable);  // returns, never blocks
}

// Sets an environment variable for one scope.
class ScopedEnv {
  public:
    // Keeps the name pointer without copying it, so the name must outlive the object. The old
    // value is copied, since changing the variable may invalidate what getenv returned. A null
    // value unsets the variable.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old, m_had = true;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

  private:
    const char* m_name;
    std::string m_old;
    // Tells a variable that was unset from one that was set but empty, which m_old alone cannot.
    bool m_had = false;
};

TEST_F(WaveFile, MessageKeyFilesFollowTempElseTheUserDataDirectory) {
    {
        ScopedEnv temp("TEMP", m_dir.c_str());
        // With TEMP set the file goes straight into that directory, with no tessaly subdirectory.
        EXPECT_EQ(TempFileName(2), m_dir.string() + "/sndbuf_2.qln");
    }
    {
        ScopedEnv temp("TEMP", nullptr);
        ScopedEnv data("XDG_DATA_HOME", (m_dir / "data").c_str());
        EXPECT_EQ(TempFileName(3), (m_dir / "data/tessaly/sndbuf_3.qln").string());
        // The directory exists afterwards and only its owner may enter it.
        const auto perms = fs::status(m_dir / "data/tessaly").permissions();
        // Masks out the owner's bits; any bit left for group or others fails the check.
        EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    }
    {
        ScopedEnv temp("TEMP", "");
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        // With XDG_DATA_HOME unset, the data directory falls back to .local/share under HOME.
        ScopedEnv home("HOME", m_dir.c_str());
        EXPECT_EQ(TempFileName(1), (m_dir / ".local/share/tessaly/sndbuf_1.qln").string());
    }
}

}  // namespace
}  // namespace tessaly
