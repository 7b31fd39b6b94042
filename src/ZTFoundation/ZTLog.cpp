/*
 * Turns a log call that passed the inline level or tracing check into one line for the outputs and
 * one entry in the recent ring. Logger::write formats the message redacted, and a second time with
 * private values when those are enabled. Signposts build their own text, and both paths meet in
 * emit. A single Registry owns the loggers, the shared output and the ring, while a thread-local
 * flag tells the argument formatters which form of a private value to produce.
 */
#include "ZTFoundation/ZTLog.hpp"

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace zt {

namespace {
// Per thread, so a message formatted with private values on one thread cannot unmask one being
// redacted on another.
thread_local bool formattingShown = false;

// The destructor lowers the flag even when formatting throws. It sets false instead of restoring
// the earlier value, so scopes must not be nested.
struct ShowPrivateScope {
    ShowPrivateScope() { formattingShown = true; }
    ~ShowPrivateScope() { formattingShown = false; }
};
}  // namespace

bool detail::showingPrivate() {
    return formattingShown;
}

std::string detail::describe(const std::exception& error, bool showPrivate) {
    const auto shown = [&](const std::filesystem::path& path) {
        return showPrivate ? path.string() : std::string("<private>");
    };
    // filesystem_error derives from system_error, so it has to be tested first; otherwise its
    // paths would be dropped. The text is built from code() because what() may contain the paths
    // unredacted. With two paths the redacted result reads "No space left on device (<private>,
    // <private>)".
    if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        std::string text = file->code().message();
        if (!file->path1().empty()) {
            text += " (" + shown(file->path1());
            if (!file->path2().empty()) text += ", " + shown(file->path2());
            text += ")";
        }
        return text;
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) return system->code().message();
    return showPrivate ? error.what() : "<private>";
}

namespace ZTLog {

// Constant-initialised, so code that logs during static initialisation elsewhere already sees
// these values.
std::atomic<int> detail::minimumLevel{static_cast<int>(Level::info)};
std::atomic<bool> detail::tracing{false};

struct detail::LoggerImpl {
    std::string category;
    std::shared_ptr<spdlog::logger> output;
};

namespace {

std::atomic<bool> privateShown{false};

// spdlog has no notice level, so notice lines print as info; the ring entry still keeps the exact
// Level.
spdlog::level::level_enum spdlogLevel(Level level) {
    switch (level) {
        case Level::debug:
            return spdlog::level::debug;
        case Level::info:
            return spdlog::level::info;
        case Level::notice:
            return spdlog::level::info;
        case Level::warning:
            return spdlog::level::warn;
        case Level::error:
            return spdlog::level::err;
        case Level::fault:
            return spdlog::level::critical;
    }
    return spdlog::level::info;
}

// Loggers are never removed and each sits behind its own unique_ptr, so the raw pointers held by
// Logger and Interval stay valid however much the map grows.
class Registry {
  public:
    static Registry& shared() {
        // Never destroyed: loggers may be used from threads still running at exit.
        static Registry* registry = new Registry;
        return *registry;
    }

    const detail::LoggerImpl* logger(std::string_view category) {
        // Lookup and insertion share one lock, so two threads asking for a new category get the
        // same logger.
        std::lock_guard lock(mutex_);
        auto it = loggers_.find(category);
        if (it != loggers_.end()) return it->second.get();
        auto impl = std::make_unique<detail::LoggerImpl>();
        impl->category = std::string(category);
        impl->output = std::make_shared<spdlog::logger>(impl->category, output_);
        // Lets everything through, because filtering has already happened in isEnabled. spdlog's
        // default of info would swallow debug lines and signposts.
        impl->output->set_level(spdlog::level::trace);
        // %n is the category, so a logger named "rtsp" prints "app.zentaro[rtsp]" before the
        // message.
        impl->output->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ " + std::string(subsystem) + "[%n] %v");
        return loggers_.emplace(impl->category, std::move(impl)).first->second.get();
    }

    // Needs no lock here: dist_sink_mt guards its own sink list.
    void addSink(std::shared_ptr<spdlog::sinks::sink> sink) { output_->add_sink(std::move(sink)); }

    void record(Entry entry) {
        std::lock_guard lock(ringMutex_);
        // Drops the oldest entry before adding, so the ring never exceeds its capacity.
        if (ring_.size() >= recentEntryCapacity) ring_.pop_front();
        ring_.push_back(std::move(entry));
    }
    std::vector<Entry> entries() {
        std::lock_guard lock(ringMutex_);
        return {ring_.begin(), ring_.end()};
    }
    void clear() {
        std::lock_guard lock(ringMutex_);
        ring_.clear();
    }

  private:
    Registry() : output_(std::make_shared<spdlog::sinks::dist_sink_mt>()) {
        output_->add_sink(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    }

    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<detail::LoggerImpl>, std::less<>> loggers_;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> output_;
    // Separate from mutex_, so recording a line does not wait for a logger lookup.
    std::mutex ringMutex_;
    std::deque<Entry> ring_;
};

// The ring always gets the redacted text; the outputs see private values only when
// private logging is on.
void emit(const detail::LoggerImpl& logger, Level level, std::string redacted, const std::string* shown) {
    // May refer to redacted itself, so the output call must come before redacted is moved into the
    // ring entry.
    const auto& text = shown ? *shown : redacted;
    logger.output->log(spdlogLevel(level), spdlog::string_view_t(text.data(), text.size()));
    Registry::shared().record(
        {std::chrono::system_clock::now(), level, logger.category, std::move(redacted)});
}

}  // namespace

std::string_view rawValue(Level level) {
    switch (level) {
        case Level::debug:
            return "debug";
        case Level::info:
            return "info";
        case Level::notice:
            return "notice";
        case Level::warning:
            return "warning";
        case Level::error:
            return "error";
        case Level::fault:
            return "fault";
    }
    return "info";
}

const std::string& Logger::category() const {
    return impl_->category;
}

void Logger::write(Level level, fmt::string_view format, fmt::format_args args) const {
    std::string redacted;
    std::string shown;
    // Read once, so a switch during the call cannot leave the choice of text out of step with what
    // was formatted.
    bool showPrivate = isPrivateLoggingEnabled();
    try {
        redacted = fmt::vformat(format, args);
        if (showPrivate) {
            ShowPrivateScope scope;
            shown = fmt::vformat(format, args);
        }
    } catch (const std::exception& e) {
        // A formatting failure is logged as a line of its own instead of reaching the caller.
        // Clearing showPrivate makes the outputs take this text too, not an empty or partial
        // shown.
        redacted = fmt::format("<unformattable message: {}>", e.what());
        showPrivate = false;
    }
    emit(*impl_, level, std::move(redacted), showPrivate ? &shown : nullptr);
}

// Goes straight to emit, so signposts appear while tracing is on even when the minimum level is
// above debug.
void Logger::signpostEvent(std::string_view name) const {
    emit(*impl_, Level::debug, fmt::format("signpost event {}", name), nullptr);
}

Interval::Interval(const detail::LoggerImpl* logger, std::string_view name)
    : logger_(logger), name_(name), begin_(std::chrono::steady_clock::now()) {
    emit(*logger_, Level::debug, fmt::format("signpost begin {}", name_), nullptr);
}

// Takes the elapsed time before formatting, and clears logger_ so that a later end() or the
// destructor does nothing. Tracing is not checked again: an interval that logged its beginning
// also logs its end.
void Interval::finish() {
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin_);
    emit(*logger_, Level::debug, fmt::format("signpost end {} {:.3f} ms", name_, elapsed.count()), nullptr);
    logger_ = nullptr;
}

Logger logger(std::string_view category) {
    return Logger(Registry::shared().logger(category));
}

std::vector<Entry> recentEntries() {
    return Registry::shared().entries();
}
void clearRecentEntries() {
    Registry::shared().clear();
}

void setLevel(Level minimum) {
    detail::minimumLevel.store(static_cast<int>(minimum), std::memory_order_relaxed);
}
Level level() {
    return static_cast<Level>(detail::minimumLevel.load(std::memory_order_relaxed));
}

void setPrivateLoggingEnabled(bool enabled) {
#ifdef NDEBUG
    (void)enabled;
#else
    privateShown.store(enabled, std::memory_order_relaxed);
#endif
}
bool isPrivateLoggingEnabled() {
    return privateShown.load(std::memory_order_relaxed);
}

void setTracingEnabled(bool enabled) {
    detail::tracing.store(enabled, std::memory_order_relaxed);
}

void addSink(std::shared_ptr<spdlog::sinks::sink> sink) {
    Registry::shared().addSink(std::move(sink));
}

}  // namespace ZTLog
}  // namespace zt
