// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_file.h"

#include "exceptions.h"
#include "mp3_decoder.h"
#include "sndfile_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace sound {

namespace {

[[noreturn]] void fail(const std::string& text) {
    throw EMCIDeviceError(text);
}

std::string workingFolder() {
    std::error_code error;
    const auto here = std::filesystem::current_path(error);
    return error ? std::string("the working folder") : here.string();
}

// MPEG audio starts with an ID3v2 tag or a frame header (eleven set bits); libsndfile
// recognises the rest by their own headers and says so when it met MPEG after all.
bool looksLikeMpeg(int fd) {
    unsigned char head[3] = {};
    const bool mpeg = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                      ((head[0] == 'I' && head[1] == 'D' && head[2] == '3') ||
                       (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0));
    return mpeg;
}

std::unique_ptr<Decoder> decoderFor(int fd) {
    if (looksLikeMpeg(fd)) return openMp3(fd);
    const int again = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    bool mpeg = false;
    auto other = openSndfile(fd, &mpeg);
    if (mpeg && again >= 0 && ::lseek(again, 0, SEEK_SET) == 0) return openMp3(again);
    if (again >= 0) ::close(again);
    return other;
}

} // namespace

std::unique_ptr<Decoder> openSoundFile(const std::string& name) {
    // Opened by us, not by the decoder, so that the reason for a failure is known
    // and a pipe of that name cannot block us.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            fail("The sound file " + name + " was not found in " + workingFolder());
        fail("The sound file " + name + " cannot be opened: " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) fail(name + " is a folder, not a sound file");
        if (S_ISREG(st.st_mode)) fail("The sound file " + name + " is empty");
        fail(name + " is not a sound file");
    }
    auto decoder = decoderFor(fd);
    const std::string unreadable = "The file " + name + " is not a sound file that can be read";
    if (!decoder) fail(unreadable);
    // A header alone is not a sound: the first frames must decode too.
    std::vector<float> probe(64 * static_cast<std::size_t>(decoder->channels()));
    if (decoder->frames() > 0 && (decoder->read(probe.data(), 64) <= 0 || !decoder->rewind()))
        fail(unreadable);
    return decoder;
}

} // namespace sound
