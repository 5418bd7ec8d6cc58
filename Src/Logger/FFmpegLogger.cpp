/*
 * Routes the media libraries' log output and the program's own log calls to one handler, which
 * runs through TMainThread::Synchronize. A single TFFLogger is registered in an atomic global
 * pointer, either made on demand by GetLogger or constructed directly, and the constructor refuses
 * a second one. Two thresholds coexist: FLogLevel in the program's levels filters Log, while
 * GLogThreshold in the libraries' numeric levels filters LogCallback, which InstallLogCallback
 * hands to the library, and SetLogLevel keeps the two in step. Library messages arrive in pieces,
 * so each thread holds an unfinished line until its newline comes and keeps its last error line
 * for error texts.
 */
#include "FFmpegLogger.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "Entries/MediaEntries.h"
#include "Platform/MainThread.h"
#include "Platform/Numbers.h"
#include <sys/syscall.h>
#include <unistd.h>

namespace qm {

namespace {

// Threshold in the libraries' numeric levels, read on whichever thread logs; 32 maps to program
// level 5 through MediaLevelToLogLevel.
std::atomic<int> GLogThreshold{32};
std::atomic<TFFLogger*> GGlobalLogger{nullptr};
std::mutex GCreateLock;
std::unique_ptr<TFFLogger> GOwnedLogger; // the logger GetLogger made, guarded by GCreateLock

// The unterminated end of this thread's last media-library message.
thread_local std::string TPendingText;

// Linux kernel thread id, cut to 32 bits, passed to the handler with each line.
uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

} // namespace

std::string VFormat(const char* format, va_list args) {
    return VFormatC(format, args);
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = VFormat(format, args);
    va_end(args);
    return out;
}

int LogLevelToMediaLevel(TLogLevel level) {
    // Example: program level 5 gives (5 - 1) * 8 = 32, and MediaLevelToLogLevel turns 32 back into
    // 5.
    return (static_cast<int>(level) - 1) * 8;
}

TLogLevel MediaLevelToLogLevel(int level) {
    // Example: -8 gives 0, 32 gives 5, 36 also gives 5; anything outside 0..7 is clamped.
    int l = level / 8 + 1; // division truncates toward zero
    return static_cast<TLogLevel>(std::clamp(l, 0, 7));
}

TFFLogger::TFFLogger() {
    TFFLogger* expected = nullptr;
    // Registers itself as the global logger or throws, so GetLogger's owned instance and a
    // directly built one exclude each other; the level starts from the current library threshold.
    if (!GGlobalLogger.compare_exchange_strong(expected, this))
        throw std::logic_error("Allow creating only one instance of TFFLogger.");
    FLogLevel = MediaLevelToLogLevel(GLogThreshold.load());
}

TFFLogger::~TFFLogger() {
    TFFLogger* self = this;
    // Clears the global only while it still points to this logger.
    GGlobalLogger.compare_exchange_strong(self, nullptr);
}

void TFFLogger::SetLogLevel(TLogLevel level) {
    FLogLevel = level;
    // Without this entry bound only FLogLevel changes; the callback keeps its old threshold.
    if (ff::av_log_set_level) {
        ff::av_log_set_level(LogLevelToMediaLevel(level));
        GLogThreshold = LogLevelToMediaLevel(level);
    }
}

void TFFLogger::SetLogLevelByName(const std::string& text) {
    static const struct {
        const char* Name;
        int Level;
    } names[] = {{"quiet", -8},   {"panic", 0}, {"fatal", 8},    {"error", 16},
                 {"warning", 24}, {"info", 32}, {"verbose", 40}, {"debug", 48}};
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& n : names) {
        if (lower == n.Name) {
            SetLogLevel(MediaLevelToLogLevel(n.Level));
            return;
        }
    }
    // Any other text must be one whole decimal integer: a stoi failure (no digits, out of range)
    // leaves used 0, and "24x" leaves used 2 of 3, so both throw. Example: "-8" gives level 0.
    size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size())
        throw std::invalid_argument("'" + text + "' is not a valid integer value");
    SetLogLevel(MediaLevelToLogLevel(value));
}

void TFFLogger::Deliver(const void* sender, TLogLevel level, const std::string& text) {
    // Taken here on the logging thread, since the handler runs elsewhere.
    const uint32_t thread = CurrentThreadId();
    // Each line travels with its own values, so two threads logging at once cannot
    // overwrite each other's line before the main thread delivers it.
    TMainThread::Synchronize([&] {
        if (FOnLog)
            FOnLog(sender, thread, level, text);
    });
}

void TFFLogger::Log(const void* sender, TLogLevel level, const std::string& text) {
    if (!FOnLog)
        return;
    const TLogLevel current = FLogLevel;
    // Passes messages at or below the current level; llVerbose messages also pass at every level
    // except llQuiet.
    if (!(level <= current || (level == llVerbose && current != llQuiet)))
        return;
    Deliver(sender, level, text);
}

void TFFLogger::InstallLogCallback() {
    if (!ff::av_log_set_callback)
        throw std::logic_error("av_log_set_callback is not bound");
    ff::av_log_set_callback(&TFFLogger::LogCallback);
}

int TFFLogger::LogThreshold() {
    return GLogThreshold;
}

namespace {

thread_local std::string TLastLibraryError;

// Keeps an error line of the libraries as the thread's last, before any level drops it.
void KeepLibraryError(int ALevel, const char* AFormat, va_list AArgs) {
    // Higher numbers are less severe, so only error lines and worse are kept.
    if (ALevel > AV_LOG_ERROR)
        return;
    // Formats a copy because LogCallback formats the same arguments again afterwards.
    va_list copy;
    va_copy(copy, AArgs);
    std::string line = VFormat(AFormat, copy);
    va_end(copy);
    // Example: "moov atom not found.\n" is kept as "moov atom not found"; a line made only of
    // these characters leaves the previous error in place.
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '.'))
        line.pop_back();
    if (!line.empty())
        TLastLibraryError = std::move(line);
}

} // namespace

std::string LastLibraryError() {
    return TLastLibraryError;
}

void ForgetLibraryError() {
    TLastLibraryError.clear();
}

void TFFLogger::LogCallback(void* context, int level, const char* format, va_list args) {
    // Runs before the threshold check, so errors are remembered even when they are not shown.
    KeepLibraryError(level, format, args);
    if (level > GLogThreshold)
        return;
    TFFLogger* logger = GGlobalLogger;
    std::string text;
    // The "[name @ address]" prefix is added only when a new line starts, never to the
    // continuation of a pending one.
    if (TPendingText.empty()) {
        const AVClass* cls = context ? *static_cast<const AVClass* const*>(context) : nullptr;
        if (cls) {
            const char* name = cls->item_name ? cls->item_name(context) : cls->class_name;
            text = Format("[%s @ %p]", name ? name : "", context);
        }
    } else {
        text.swap(TPendingText);
    }
    text += VFormat(format, args);

    size_t start = 0;
    // Example: with nothing pending, "abc\ndef" delivers "[x @ p]abc" and keeps "def" for this
    // thread's next call. Without a logger or handler the lines are dropped, but the remainder is
    // still kept.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        if (!logger || !logger->FOnLog)
            continue;
        // Nothing may unwind through the media library's frames: it would be left in the
        // middle of whatever it was doing. A handler that throws loses only its line.
        try {
            logger->Deliver(logger, MediaLevelToLogLevel(level), text.substr(start, nl - start));
        } catch (...) {
        }
    }
    TPendingText = text.substr(start);
}

TFFLogger* FindLogger() {
    return GGlobalLogger;
}

TFFLogger& GetLogger() {
    // Double-checked: the atomic read serves the usual case, and the lock keeps two threads from
    // both creating a logger.
    if (auto* logger = GGlobalLogger.load())
        return *logger;
    std::lock_guard lock(GCreateLock);
    if (auto* logger = GGlobalLogger.load())
        return *logger;
    // The constructor stores the new logger in GGlobalLogger, which the next fast path finds.
    GOwnedLogger = std::make_unique<TFFLogger>();
    return *GOwnedLogger;
}

void Log(const void* sender, TLogLevel level, const std::string& text) {
    // The first log call creates the logger if none exists yet.
    GetLogger().Log(sender, level, text);
}

void LogF(const void* sender, TLogLevel level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    GetLogger().Log(sender, level, text);
}

} // namespace qm
