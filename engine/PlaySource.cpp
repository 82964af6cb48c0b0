#include "engine/PlaySource.h"

#include <fcntl.h>
#include <sndfile.h>
#include <speex/speex_resampler.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "dsp/Sample.h"

namespace tessaly {
namespace {

constexpr uint32_t kCaptureRate = 8000;  ///< files at the capture rate play as they are
constexpr uint32_t kLowestRate = 1000;   ///< rates outside this range are not sound files
constexpr uint32_t kHighestRate = 768000;
constexpr int kMaxChannels = 64;
constexpr sf_count_t kChunkFrames = 1024;  ///< frames decoded per step
/// speexdsp's "desktop" quality: its pass band reaches well past the 4 kHz of the output.
constexpr int kResamplerQuality = SPEEX_RESAMPLER_QUALITY_DESKTOP;

// Opens a regular file for reading: a FIFO or a device could block or never end.
std::FILE* OpenRegular(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) ::close(fd);
    return f;
}

// libsndfile reads through a stream this file owns, so opening, failing and closing have one
// owner of the descriptor.
sf_count_t VioLength(void* user) {
    auto* f = static_cast<std::FILE*>(user);
    const off_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
    const off_t end = ftello(f);
    if (fseeko(f, here, SEEK_SET) != 0) return -1;
    return end;
}
sf_count_t VioSeek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<std::FILE*>(user);
    if (fseeko(f, static_cast<off_t>(offset), whence) != 0) return -1;
    return ftello(f);
}
sf_count_t VioRead(void* ptr, sf_count_t count, void* user) {
    if (count <= 0) return 0;
    return static_cast<sf_count_t>(
        std::fread(ptr, 1, static_cast<std::size_t>(count), static_cast<std::FILE*>(user)));
}
sf_count_t VioWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t VioTell(void* user) { return ftello(static_cast<std::FILE*>(user)); }

bool IsWaveContainer(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
        case SF_FORMAT_W64:
            return true;
        default:
            return false;
    }
}

// A decoded sample (full scale +-1) at 16 bits: scaled and rounded to the nearest step, then
// back to a sample by the one conversion every stage uses.
int16_t Saturate16(float v) { return ToSample(std::nearbyint(static_cast<double>(v) * 32768.0)); }

}  // namespace

// Decodes, mixes and resamples a file on demand, one chunk of frames at a time.
class CPlaySource::CConverter {
  public:
    ~CConverter() {
        if (m_pSf != nullptr) sf_close(m_pSf);
        if (m_pRs != nullptr) speex_resampler_destroy(m_pRs);
        if (m_pFile != nullptr) std::fclose(m_pFile);
    }

    /// Takes over the stream (closed by this object in every case).
    static std::unique_ptr<CConverter> Open(std::FILE* file, uint32_t outRate) {
        auto conv = std::unique_ptr<CConverter>(new CConverter);
        conv->m_pFile = file;
        conv->m_vio = {VioLength, VioSeek, VioRead, VioWrite, VioTell};
        conv->m_pSf = sf_open_virtual(&conv->m_vio, SFM_READ, &conv->m_info, file);
        const SF_INFO& info = conv->m_info;
        if (conv->m_pSf == nullptr || !IsWaveContainer(info.format) || info.channels < 1 ||
            info.channels > kMaxChannels || info.samplerate < static_cast<int>(kLowestRate) ||
            info.samplerate > static_cast<int>(kHighestRate)) {
            return nullptr;
        }
        int err = 0;
        conv->m_pRs = speex_resampler_init(1, static_cast<spx_uint32_t>(info.samplerate), outRate,
                                           kResamplerQuality, &err);
        if (conv->m_pRs == nullptr || err != RESAMPLER_ERR_SUCCESS) return nullptr;
        conv->m_nOutRate = outRate;
        conv->m_frames.resize(static_cast<std::size_t>(kChunkFrames * info.channels));
        conv->m_mono.resize(static_cast<std::size_t>(kChunkFrames));
        // One chunk resampled up by the largest ratio, with room for the filter's tail.
        const auto most = static_cast<std::size_t>(
            kChunkFrames * static_cast<double>(outRate) / info.samplerate + 64);
        conv->m_resampled.resize(std::max<std::size_t>(most, 64));
        conv->m_out.reserve(2 * conv->m_resampled.size());
        conv->Restart();
        return conv;
    }

    std::size_t Read(int16_t* dest, std::size_t samples) {
        std::size_t done = 0;
        while (done < samples) {
            if (m_nOutPos == m_out.size() && !Refill()) break;
            const std::size_t n = std::min(samples - done, m_out.size() - m_nOutPos);
            std::copy_n(m_out.begin() + static_cast<long>(m_nOutPos), n, dest + done);
            m_nOutPos += n;
            done += n;
        }
        return done;
    }

    bool Rewind() {
        if (sf_seek(m_pSf, 0, SEEK_SET) < 0) return false;
        Restart();
        return true;
    }

  private:
    CConverter() = default;

    void Restart() {
        speex_resampler_reset_mem(m_pRs);
        // The resampler's output then starts with the file's first sample, not its delay.
        speex_resampler_skip_zeros(m_pRs);
        m_out.clear();
        m_nOutPos = 0;
        m_nProduced = 0;
        m_bFlushed = false;
        // As many output samples as the file's length at the output rate.
        m_nExpected = m_info.frames > 0
                          ? static_cast<uint64_t>(std::ceil(static_cast<double>(m_info.frames) *
                                                            m_nOutRate / m_info.samplerate))
                          : std::numeric_limits<uint64_t>::max();
    }

    // Converts the next chunk into m_out; false when the file (and the resampler's tail) is done.
    bool Refill() {
        m_out.clear();
        m_nOutPos = 0;
        if (m_bFlushed || m_nProduced >= m_nExpected) return false;
        const sf_count_t got = sf_readf_float(m_pSf, m_frames.data(), kChunkFrames);
        std::size_t inCount = 0;
        if (got > 0) {
            // Mono as the average of the channels, so a full-scale stereo file cannot clip.
            const int ch = m_info.channels;
            for (sf_count_t i = 0; i < got; ++i) {
                float sum = 0.0F;
                for (int c = 0; c < ch; ++c) sum += m_frames[static_cast<std::size_t>(i * ch + c)];
                m_mono[static_cast<std::size_t>(i)] = sum / static_cast<float>(ch);
            }
            inCount = static_cast<std::size_t>(got);
        } else {
            // The end (a read error ends the file the same way): silence pushes the samples
            // still inside the resampler's filter out.
            m_bFlushed = true;
            inCount = std::min<std::size_t>(
                m_mono.size(), static_cast<std::size_t>(speex_resampler_get_input_latency(m_pRs)));
            std::fill_n(m_mono.begin(), inCount, 0.0F);
        }
        std::size_t used = 0;
        while (used < inCount) {
            auto inLen = static_cast<spx_uint32_t>(inCount - used);
            auto outLen = static_cast<spx_uint32_t>(m_resampled.size());
            speex_resampler_process_float(m_pRs, 0, m_mono.data() + used, &inLen,
                                          m_resampled.data(), &outLen);
            for (spx_uint32_t i = 0; i < outLen && m_nProduced < m_nExpected; ++i, ++m_nProduced) {
                m_out.push_back(Saturate16(m_resampled[i]));
            }
            if (inLen == 0 && outLen == 0) break;  // nothing moves: never spin
            used += inLen;
        }
        return true;
    }

    std::FILE* m_pFile = nullptr;
    SF_VIRTUAL_IO m_vio{};
    SF_INFO m_info{};
    SNDFILE* m_pSf = nullptr;
    SpeexResamplerState* m_pRs = nullptr;
    uint32_t m_nOutRate = 0;
    std::vector<float> m_frames;     ///< one chunk as decoded, channels interleaved
    std::vector<float> m_mono;       ///< the same chunk mixed to mono
    std::vector<float> m_resampled;  ///< its samples at the output rate
    std::vector<int16_t> m_out;      ///< converted samples not yet read
    std::size_t m_nOutPos = 0;
    uint64_t m_nProduced = 0;
    uint64_t m_nExpected = 0;
    bool m_bFlushed = false;
};

CPlaySource::CPlaySource(uint32_t outRate) : m_nOutRate(outRate) {}

CPlaySource::~CPlaySource() { Close(); }

void CPlaySource::Close() {
    m_raw.Close();
    m_pConv.reset();
}

CPlaySource::Result CPlaySource::Open(const std::string& path) {
    Close();
    const CWaveReader::Result raw = m_raw.Open(path);
    if (raw == CWaveReader::Result::Unreadable) return Result::Unreadable;
    if (raw == CWaveReader::Result::Ok &&
        (m_raw.IsPcm16Mono(m_nOutRate) || m_raw.IsPcm16Mono(kCaptureRate))) {
        return Result::Ok;
    }
    m_raw.Close();
    std::FILE* file = OpenRegular(path);
    if (file == nullptr) return Result::Unreadable;
    m_pConv = CConverter::Open(file, m_nOutRate);
    return m_pConv ? Result::Ok : Result::WrongFormat;
}

std::size_t CPlaySource::Read(void* dest, std::size_t bytes) {
    if (!m_pConv) return m_raw.Read(dest, bytes);
    return m_pConv->Read(static_cast<int16_t*>(dest), bytes / sizeof(int16_t)) * sizeof(int16_t);
}

bool CPlaySource::Rewind() { return m_pConv ? m_pConv->Rewind() : m_raw.Rewind(); }

}  // namespace tessaly
