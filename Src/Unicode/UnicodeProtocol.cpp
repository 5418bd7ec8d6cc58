/*
 * Lets the format library open names it cannot take as they are, by prefixing them with
 * UnicodeNamePrefix and serving them through TUnicodeIO, which wraps a POSIX file descriptor in an
 * AVIOContext with read, write and seek callbacks. EncodeFileName adds the prefix when
 * NeedsUnicodeName asks for it, and DecodeFileName strips it again before the file is opened.
 * OpenInputContext and OpenOutputIO hand plain names to the library's own opening and send
 * prefixed ones through TUnicodeIO. TFormatInput and TFormatOutput keep a format context together
 * with the TUnicodeIO that serves its pb, and always release the context before that IO. A
 * mutex-guarded list records the registered protocol names.
 */
#include "UnicodeProtocol.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "Entries/MediaEntries.h"
#include "Logger/FFmpegLogger.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

// sizeof counts the array's terminating zero, so one is taken off to get the number of prefix
// characters.
constexpr size_t PrefixLength = sizeof(UnicodeNamePrefix) - 1;

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view AText) {
    // Walks one code point at a time, decoding each multi-byte sequence fully so that its value
    // can be range-checked.
    size_t i = 0;
    const size_t n = AText.size();
    while (i < n) {
        const auto lead = static_cast<unsigned char>(AText[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t code, least;
        // The lead byte gives the sequence length and its payload bits; a stray continuation byte
        // (0x80-0xBF) or a lead of 0xF8 and above falls to the final else.
        if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid, and this check also keeps the loop
        // below inside the buffer.
        if (n - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(AText[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Worked cases: C0 80 decodes to 0, which is below 0x80 and so overlong; ED A0 80 decodes
        // to 0xD800, a surrogate; F4 90 80 80 decodes to 0x110000, which is past the top.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Deleter that lets a unique_ptr free an av_malloc'd buffer with av_free when context allocation
// fails.
struct TAVFree {
    void operator()(uint8_t* ABuffer) const { ff::av_free(ABuffer); }
};

std::mutex GProtocolLock;
std::vector<std::string> GProtocols; // guarded by GProtocolLock

} // namespace

// A colon that comes before any slash marks a scheme. With no slash at all, find returns npos, so
// any colon counts. "/tmp/a:b" has its slash first and is not a scheme.
bool NeedsUnicodeName(const std::string& AName) {
    const size_t colon = AName.find(':');
    if (colon != std::string::npos && colon < AName.find('/')) {
        // The scheme is wrapped in colons so that it can only match a whole colon-delimited entry
        // of UnicodeKnownSchemes, never a piece of a longer one. A known scheme goes to the
        // library unchanged; an unknown one is prefixed and opened as a plain file.
        const std::string scheme = ":" + AName.substr(0, colon) + ":";
        return std::string_view(UnicodeKnownSchemes).find(scheme) == std::string_view::npos;
    }
    // A name without a scheme needs the prefix only when it is not strict UTF-8.
    return !IsValidUtf8(AName);
}

bool IsUnicodeName(const std::string& AName) {
    // The strict greater-than means that the bare prefix on its own is not a Unicode name, since
    // it would decode to an empty path.
    return AName.size() > PrefixLength && AName.compare(0, PrefixLength, UnicodeNamePrefix) == 0;
}

std::string EncodeFileName(const std::string& AName) {
    return NeedsUnicodeName(AName) ? UnicodeNamePrefix + AName : AName;
}

std::string DecodeFileName(const std::string& AName) {
    // Reverses EncodeFileName: only a leading prefix is removed, and any other name comes back
    // unchanged.
    return IsUnicodeName(AName) ? AName.substr(PrefixLength) : AName;
}

std::string DecodeFileName(const char* AName) {
    // A null name gives an empty string rather than constructing a std::string from a null
    // pointer.
    return AName ? DecodeFileName(std::string(AName)) : std::string();
}

void EnsureUnicodeProtocol() {
    // Registering before avformat is bound is a programming error.
    assert(ff::avio_alloc_context != nullptr);
    // The lookup and the append happen under one lock, so concurrent callers add "unicode" only
    // once.
    std::lock_guard lock(GProtocolLock);
    for (const auto& name : GProtocols)
        if (name == "unicode")
            return;
    GProtocols.emplace_back("unicode");
}

std::vector<std::string> RegisteredProtocols() {
    std::lock_guard lock(GProtocolLock);
    // Returns a copy taken under the lock, so callers can iterate over it without holding the
    // mutex.
    return GProtocols;
}

// ---- TUnicodeIO ----

void TIOContextDeleter::operator()(AVIOContext* AContext) const {
    // A context from avio_open owns its buffer and its underlying protocol, and avio_closep
    // releases both.
    if (FromAvioOpen) {
        ff::avio_closep(&AContext);
        return;
    }
    // avio_context_free leaves the buffer alone; it may have been replaced since allocation.
    ff::av_freep(&AContext->buffer);
    ff::avio_context_free(&AContext);
}

// Decodes the name, opens it with POSIX calls and builds a custom AVIOContext whose opaque pointer
// is the returned object. On failure it returns null with AError set, and any opened descriptor is
// closed by the destructor of the discarded io.
std::unique_ptr<TUnicodeIO> TUnicodeIO::Open(const std::string& AName, bool AWrite, int& AError) {
    AError = 0;
    const std::string path = DecodeFileName(AName);
    auto io = std::make_unique<TUnicodeIO>(TKey{});
    io->FWrite = AWrite;

    // An embedded zero would silently open a different, shorter name.
    int why = path.find('\0') == std::string::npos ? 0 : EINVAL;
    struct stat st {};
    if (why == 0) {
        // Writing creates or truncates the file, with mode 0666 before the umask applies.
        // O_CLOEXEC keeps the descriptor out of child processes.
        const int flags = AWrite ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
        // Retries only when a signal interrupts the open; every other failure falls through to
        // errno.
        do
            io->FDescriptor = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
        while (io->FDescriptor < 0 && errno == EINTR);
        if (io->FDescriptor < 0 || ::fstat(io->FDescriptor, &st) != 0)
            why = errno;
        else if (S_ISDIR(st.st_mode))
            why = EISDIR;
    }
    if (why != 0) {
        LogF(nullptr, llVerbose, "Cannot open %s: %s", path.c_str(), std::strerror(why));
        AError = AVERROR(ENOENT); // reported as a missing file, whatever the reason
        return nullptr;
    }

    // Held in a TAVFree unique_ptr so that the buffer is freed if avio_alloc_context fails or is
    // never reached.
    std::unique_ptr<uint8_t, TAVFree> buffer(static_cast<uint8_t*>(ff::av_malloc(BufferSize)));
    // Both callbacks are always supplied; the write flag decides which one the library uses.
    // io.get() becomes the opaque pointer that ReadPacket, WritePacket and Seek cast back.
    AVIOContext* context = buffer ? ff::avio_alloc_context(buffer.get(), BufferSize, AWrite ? 1 : 0,
                                                           io.get(), ReadPacket, WritePacket, Seek)
                                  : nullptr;
    if (!context) {
        AError = AVERROR(ENOMEM);
        return nullptr;
    }
    // From here the context owns the buffer, and TIOContextDeleter frees whatever buffer the
    // context holds at the end.
    buffer.release();
    io->FContext.reset(context);
    // A pipe or device cannot seek; let the format library know instead of finding out.
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        context->seekable = 0;
    return io;
}

TUnicodeIO::~TUnicodeIO() {
    Close();
}

// Returns the first error seen while flushing or closing. Because the descriptor is set to -1
// afterwards, a second call (the destructor calls Close again) does nothing.
int TUnicodeIO::Close() {
    int error = 0;
    if (FContext) {
        if (FContext.get_deleter().FromAvioOpen) {
            // The context is released before avio_closep, so its flush-and-close error can be
            // returned rather than lost in the deleter.
            AVIOContext* context = FContext.release();
            error = ff::avio_closep(&context);
        } else {
            if (FWrite) {
                // A custom writer is flushed explicitly and its error field read, because reset's
                // deleter reports nothing.
                ff::avio_flush(FContext.get());
                error = FContext->error;
            }
            FContext.reset();
        }
    }
    // The descriptor is closed only after the context, so that the final flush has reached the
    // file first.
    if (FDescriptor >= 0) {
        // A writer's delayed errors (quota, network file systems) show up here.
        if (::close(FDescriptor) != 0 && FWrite && error == 0)
            error = AVERROR(errno);
        // Setting -1 keeps a repeated Close from closing a descriptor number that may since have
        // been reused.
        FDescriptor = -1;
    }
    return error;
}

int TUnicodeIO::ReadPacket(void* AOpaque, uint8_t* ABuffer, int ASize) {
    const int fd = static_cast<TUnicodeIO*>(AOpaque)->FDescriptor;
    ssize_t n;
    do
        n = ::read(fd, ABuffer, static_cast<size_t>(ASize));
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    // A read of 0 bytes means end of file and becomes AVERROR_EOF; any other count is returned as
    // it is.
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
}

int TUnicodeIO::WritePacket(void* AOpaque, uint8_t* ABuffer, int ASize) {
    // The format library ignores short counts, so a partial write must not be reported as one.
    const int fd = static_cast<TUnicodeIO*>(AOpaque)->FDescriptor;
    size_t done = 0;
    const auto size = static_cast<size_t>(ASize);
    // Loops until the whole buffer is written, resuming after partial writes and EINTR.
    while (done < size) {
        const ssize_t n = ::write(fd, ABuffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // The system's reason goes on to the caller: a full disk is told as one.
        if (n < 0)
            return AVERROR(errno);
        // A zero-byte write would make no progress, so it is turned into EIO instead of looping
        // forever.
        if (n == 0)
            return AVERROR(EIO);
        done += static_cast<size_t>(n);
    }
    return ASize;
}

int64_t TUnicodeIO::Seek(void* AOpaque, int64_t AOffset, int AWhence) {
    const int fd = static_cast<TUnicodeIO*>(AOpaque)->FDescriptor;
    // AVSEEK_FORCE is only a hint and is dropped before whence is interpreted.
    AWhence &= ~AVSEEK_FORCE;
    if (AWhence == AVSEEK_SIZE) {
        struct stat st {};
        // Only a regular file has a meaningful size; -1 tells the library that the size is
        // unknown.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return -1;
        return st.st_size;
    }
    // The remaining whence values are SEEK_SET, SEEK_CUR and SEEK_END, which lseek takes as they
    // are.
    const off_t position = ::lseek(fd, static_cast<off_t>(AOffset), AWhence);
    return position < 0 ? -1 : static_cast<int64_t>(position);
}

// ---- openers ----

int OpenInputContext(AVFormatContext** AContext, const std::string& AName,
                     const AVInputFormat* AFormat, AVDictionary** AOptions,
                     std::unique_ptr<TUnicodeIO>& AIO) {
    // Frees *AContext on early failure, matching avformat_open_input, which frees the context it
    // is given when it fails; the caller owns nothing afterwards.
    auto failWith = [AContext](int AError) {
        ff::avformat_free_context(*AContext);
        *AContext = nullptr;
        return AError;
    };
    // An existing IO would be overwritten, so a non-empty AIO is refused.
    if (AIO)
        return failWith(AVERROR(EINVAL));
    // What the demuxer says about a file it refuses is told with the refusal.
    ForgetLibraryError();
    const std::string name = EncodeFileName(AName);
    // A name needing no prefix is opened by the library's own protocols, and AIO stays empty.
    if (!IsUnicodeName(name))
        return ff::avformat_open_input(AContext, name.c_str(), AFormat, AOptions);

    int error;
    auto io = TUnicodeIO::Open(name, false, error);
    if (!io)
        return failWith(error);
    // Uses the caller's prepared context if there is one, otherwise allocates one. Allocation
    // failure leaves *AContext null, so failWith is not needed here.
    if (!*AContext && !(*AContext = ff::avformat_alloc_context()))
        return AVERROR(ENOMEM);
    (*AContext)->pb = io->Context();
    (*AContext)->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure this frees the context but, being custom, not its pb; io still owns that.
    error = ff::avformat_open_input(AContext, name.c_str(), AFormat, AOptions);
    // io passes to the caller only on success. On failure it is destroyed here, after the library
    // has freed the context, which closes pb and the file.
    if (error >= 0)
        AIO = std::move(io);
    return error;
}

int OpenOutputIO(AVFormatContext* AContext, const std::string& AName,
                 std::unique_ptr<TUnicodeIO>& AIO) {
    // Refuses a missing context, a context that already has a pb, or an AIO still in use.
    if (!AContext || AContext->pb || AIO)
        return AVERROR(EINVAL);
    const std::string name = EncodeFileName(AName);
    int error;
    std::unique_ptr<TUnicodeIO> io;
    if (IsUnicodeName(name)) {
        io = TUnicodeIO::Open(name, true, error);
        if (!io)
            return error;
        // Marks pb as the caller's, so it is released through AIO and not by the format library.
        AContext->flags |= AVFMT_FLAG_CUSTOM_IO;
    } else {
        // A plain name still gets a TUnicodeIO, so that the caller has one owner and one Close for
        // either case.
        io = std::make_unique<TUnicodeIO>(TUnicodeIO::TKey{});
        io->FWrite = true;
        AVIOContext* context = nullptr;
        error = ff::avio_open(&context, name.c_str(), AVIO_FLAG_WRITE);
        if (error < 0)
            return error;
        // The {true} deleter routes this context through avio_closep, both in Close and on
        // destruction.
        io->FContext = std::unique_ptr<AVIOContext, TIOContextDeleter>(context, {true});
    }
    AContext->pb = io->Context();
    AIO = std::move(io);
    return 0;
}

// ---- TFormatInput ----

void TFormatInput::TCloser::operator()(AVFormatContext* AContext) const {
    // With custom IO this leaves pb open; FIO still owns it and is reset after the context.
    ff::avformat_close_input(&AContext);
}

TFormatInput& TFormatInput::operator=(TFormatInput&& AOther) noexcept {
    if (this != &AOther) {
        // The current context is closed before its IO, then both are taken from AOther.
        Close();
        FIO = std::move(AOther.FIO);
        FContext = std::move(AOther.FContext);
    }
    return *this;
}

int TFormatInput::Open(const std::string& AName, const AVInputFormat* AFormat,
                       AVDictionary** AOptions, AVFormatContext* APrepared) {
    if (FContext) {
        // APrepared is freed even on refusal, so ownership of a prepared context always passes to
        // Open.
        ff::avformat_free_context(APrepared);
        return AVERROR(EINVAL);
    }
    AVFormatContext* context = APrepared;
    const int error = OpenInputContext(&context, AName, AFormat, AOptions, FIO);
    FContext.reset(context); // null on failure
    return error;
}

void TFormatInput::Close() {
    // The context goes first because its pb belongs to FIO.
    FContext.reset();
    FIO.reset();
}

// ---- TFormatOutput ----

void TFormatOutput::TFreer::operator()(AVFormatContext* AContext) const {
    ff::avformat_free_context(AContext);
}

TFormatOutput& TFormatOutput::operator=(TFormatOutput&& AOther) noexcept {
    if (this != &AOther) {
        Close();
        FName = std::move(AOther.FName);
        FIO = std::move(AOther.FIO);
        FContext = std::move(AOther.FContext);
    }
    return *this;
}

int TFormatOutput::Create(const std::string& AName, const char* AFormatName) {
    if (FContext)
        return AVERROR(EINVAL);
    // The encoded name is kept for OpenIO, so it must be called after Create, while FName is still
    // set.
    FName = EncodeFileName(AName);
    AVFormatContext* context = nullptr;
    // With AFormatName null the muxer is guessed from FName; the prefix leaves the name's
    // extension intact.
    const int error =
        ff::avformat_alloc_output_context2(&context, nullptr, AFormatName, FName.c_str());
    if (error < 0)
        return error;
    FContext.reset(context);
    return 0;
}

int TFormatOutput::OpenIO() {
    if (!FContext)
        return AVERROR(EINVAL);
    // Formats flagged AVFMT_NOFILE write no file and need no IO.
    if (FContext->oformat->flags & AVFMT_NOFILE)
        return 0;
    return OpenOutputIO(FContext.get(), FName, FIO);
}

int TFormatOutput::Close() {
    // The context is freed before FIO is closed, and FIO's flush or close error becomes the
    // result.
    FContext.reset();
    const int error = FIO ? FIO->Close() : 0;
    FIO.reset();
    FName.clear();
    return error;
}

} // namespace qm
