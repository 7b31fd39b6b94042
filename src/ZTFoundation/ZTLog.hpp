// The program's logging: one subsystem, a logger per category, private arguments
// redacted before any sink, a ring of recent entries, and signposts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace spdlog::sinks {
class sink;
}

namespace zt {

// An argument logged as "<private>" (text from cameras or users: hosts, names, paths).
// Holds a reference: use it only inside the logging call. Passwords and keys are
// never passed to a logger at all, private or not.
template <class T>
struct Private {
    const T& value;
};

// Text is held as a view (not a reference to a temporary view).
template <>
struct Private<std::string_view> {
    std::string_view value;
};

inline Private<std::string_view> priv(std::string_view text) {
    return {text};
}
template <class T>
requires(!std::is_convertible_v<const T&, std::string_view>) Private<T> priv(const T& value) {
    return {value};
}

// A failure as logged. A system error's text (std::error_code, errno: "No space left on
// device") says what went wrong and nothing of the camera or the user, so it is shown;
// a filesystem error's paths follow it as private, and any other exception's message
// (it may quote a camera or a user) is private as a whole. Holds a reference: use it
// only inside the logging call.
struct Failure {
    const std::exception& error;
};
inline Failure failure(const std::exception& error) {
    return {error};
}

namespace detail {
// True only while a message is formatted for sinks that may show private values.
bool showingPrivate();
std::string describe(const std::exception& error, bool showPrivate);
}  // namespace detail

namespace ZTLog {

inline constexpr std::string_view subsystem = "app.zentaro";
inline constexpr std::size_t recentEntryCapacity = 2000;

enum class Level { debug, info, notice, warning, error, fault };
std::string_view rawValue(Level level);  // "debug", "info", "notice", "warning", "error", "fault"

// One logged line as kept in the ring; private arguments are always redacted here.
struct Entry {
    std::chrono::system_clock::time_point date;
    Level level;
    std::string category;
    std::string message;
};

namespace detail {
extern std::atomic<int> minimumLevel;
extern std::atomic<bool> tracing;
struct LoggerImpl;
}  // namespace detail

inline bool isEnabled(Level level) {
    return static_cast<int>(level) >= detail::minimumLevel.load(std::memory_order_relaxed);
}
inline bool isTracingEnabled() {
    return detail::tracing.load(std::memory_order_relaxed);
}

class Logger;

// A signpost interval; end() (or destruction) closes it once. Empty, and free,
// when tracing was off at its beginning.
class Interval {
  public:
    Interval() = default;
    Interval(Interval&& other) noexcept
        : logger_(std::exchange(other.logger_, nullptr)),
          name_(std::move(other.name_)),
          begin_(other.begin_) {}
    Interval& operator=(Interval&& other) noexcept {
        if (this != &other) {
            end();
            logger_ = std::exchange(other.logger_, nullptr);
            name_ = std::move(other.name_);
            begin_ = other.begin_;
        }
        return *this;
    }
    ~Interval() { end(); }

    void end() {
        if (logger_) finish();
    }

  private:
    friend class Logger;
    Interval(const detail::LoggerImpl* logger, std::string_view name);
    void finish();

    const detail::LoggerImpl* logger_ = nullptr;  // the registry keeps every logger alive
    std::string name_;
    std::chrono::steady_clock::time_point begin_{};
};

// A logger of subsystem "app.zentaro" and one category. Cheap to copy; use from any thread.
class Logger {
  public:
    const std::string& category() const;

    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::debug, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::info, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void notice(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::notice, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void warning(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::warning, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::error, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void fault(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::fault, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void log(Level level, fmt::format_string<Args...> format, Args&&... args) const {
        if (!isEnabled(level)) return;
        write(level, format, fmt::make_format_args(args...));
    }

    // Signposts: both do nothing unless tracing is on.
    Interval beginInterval(std::string_view name) const {
        if (!isTracingEnabled()) return {};
        return Interval(impl_, name);
    }
    void event(std::string_view name) const {
        if (isTracingEnabled()) signpostEvent(name);
    }

  private:
    friend Logger logger(std::string_view category);
    explicit Logger(const detail::LoggerImpl* impl) : impl_(impl) {}
    void write(Level level, fmt::string_view format, fmt::format_args args) const;
    void signpostEvent(std::string_view name) const;

    const detail::LoggerImpl* impl_;
};

// The logger of a category ("rtsp", "display", "recorder", "onvif", ...).
Logger logger(std::string_view category);

// The ring of recent entries, oldest first (at most recentEntryCapacity).
std::vector<Entry> recentEntries();
void clearRecentEntries();

// Entries below the level are dropped before formatting (default info).
void setLevel(Level minimum);
Level level();
// Shows private values to the output sinks (never to the ring). Has an effect only
// in debug builds.
void setPrivateLoggingEnabled(bool enabled);
bool isPrivateLoggingEnabled();
// Signposts go to the log as debug-level "signpost" lines while tracing is on.
void setTracingEnabled(bool enabled);
// Extra spdlog output (a file, the journal); it receives redacted messages.
void addSink(std::shared_ptr<spdlog::sinks::sink> sink);

}  // namespace ZTLog
}  // namespace zt

template <class Char>
struct fmt::formatter<zt::Failure, Char> : fmt::formatter<std::string_view, Char> {
    template <class FormatContext>
    auto format(const zt::Failure& arg, FormatContext& ctx) -> decltype(ctx.out()) {
        const std::string text = zt::detail::describe(arg.error, zt::detail::showingPrivate());
        return fmt::formatter<std::string_view, Char>::format(text, ctx);
    }
};

template <class T, class Char>
struct fmt::formatter<zt::Private<T>, Char> : fmt::formatter<T, Char> {
    template <class FormatContext>
    auto format(const zt::Private<T>& arg, FormatContext& ctx) -> decltype(ctx.out()) {
        if (zt::detail::showingPrivate()) return fmt::formatter<T, Char>::format(arg.value, ctx);
        return fmt::format_to(ctx.out(), "<private>");
    }
};
