#pragma once

// The IPC message server: answers the command-line tool on the local message port
// "org.rozuvuv.server". Each request is object-notation text and gets its reply synchronously,
// on the main thread, inside the port's run-loop callback; nothing is queued.
//
//   Ping("abc")                               -> Pong("cba")
//   Hello(client_version:"1",protocol:1)      -> Hello(server_version:"0.2.18",protocol:1)
//   UpdateConfig((settings:(..),..))          -> Success, or Error("..") for a refused one
//   Service(Install) / Service(Uninstall)     -> Success or Error("..")
//   SetEnabled(true)                          -> Success
//   CheckForUpdate / InstallUpdate            -> Success or Error("..")
//   UpdateStatus                              -> UpdateStatus((disabled:None,checks:0,..))
//
// A request that cannot be read gets no reply data and one WARN line with its bytes escaped.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "actor/actor.h"
#include "actor/updater/handle.h"
#include "actor/wm_controller/wm_event.h"
#include "common/message.h"
#include "common/result.h"
#include "config/config.h"
#include "notation/reader.h"
#include "sys/executor.h"
#include "sys/message_port.h"

namespace tavro::actor::server {

inline constexpr std::string_view kPortName = "org.rozuvuv.server";
inline constexpr std::uint32_t kProtocol = 1;

enum class ServiceRequest { Install, Uninstall };

struct RequestCases {
    struct Ping {
        std::string text;
        bool operator==(const Ping&) const = default;
    };
    struct Hello {
        std::string client_version;
        std::uint32_t protocol = 0;
        bool operator==(const Hello&) const = default;
    };
    struct UpdateConfig {
        config::Config config;
        bool operator==(const UpdateConfig&) const = default;
    };
    struct Service {
        ServiceRequest request;
        bool operator==(const Service&) const = default;
    };
    struct SetEnabled {
        bool enabled;
        bool operator==(const SetEnabled&) const = default;
    };
    struct CheckForUpdate {
        bool operator==(const CheckForUpdate&) const = default;
    };
    struct InstallUpdate {
        bool operator==(const InstallUpdate&) const = default;
    };
    struct UpdateStatus {
        bool operator==(const UpdateStatus&) const = default;
    };

    using Variant = std::variant<Ping, Hello, UpdateConfig, Service, SetEnabled, CheckForUpdate,
                                 InstallUpdate, UpdateStatus>;
};

struct Request : Message<RequestCases> {
    using Message::Message;

    bool operator==(const Request&) const = default;
};

fmt::appender print_to(fmt::appender out, const Request& v);

struct ResponseCases {
    struct Pong {
        std::string text;
        bool operator==(const Pong&) const = default;
    };
    struct Hello {
        std::string server_version;
        std::uint32_t protocol = 0;
        bool operator==(const Hello&) const = default;
    };
    struct Success {
        bool operator==(const Success&) const = default;
    };
    struct Error {
        std::string text;
        bool operator==(const Error&) const = default;
    };
    struct UpdateStatus {
        updater::UpdaterState state;
        bool operator==(const UpdateStatus&) const = default;
    };

    using Variant = std::variant<Pong, Hello, Success, Error, UpdateStatus>;
};

struct Response : Message<ResponseCases> {
    using Message::Message;

    bool operator==(const Response&) const = default;
};

// What reading a request gave: the request, or a configuration that was refused (a request that
// names UpdateConfig but whose configuration does not read or validate).
struct ConfigRefused {
    notation::ReadError error;
};
using ReadRequest = Result<std::variant<Request, ConfigRefused>, notation::ReadError>;

// Reads one request: nesting limited to 128 levels, no extensions, only blanks after the value.
ReadRequest read_request(std::string_view text);
// The compact object-notation form of a response, without type names.
notation::WriteResult write_response(const Response& response, std::string& out);

// Bytes whose text form escapes each byte on its own (\t \r \n \\ \' \", printable ASCII as
// itself, anything else \xNN), so a log line never carries raw control bytes.
struct AsciiEscaped {
    std::string_view bytes;
};

// Appends the AsciiEscaped form of the leading bytes whose form fits in `max_text` bytes (never
// half an escape); returns how many bytes that took.
std::size_t append_escaped(std::string& out, std::string_view bytes, std::size_t max_text);

// The escaped text of an invalid message shown in its WARN line at most, in bytes.
inline constexpr std::size_t kMaxEscapedBytes = 4096;

// Everything a request may touch; not shared with any other thread.
class State {
public:
    State(Sender<wm_controller::WmEvent> controller, updater::UpdaterHandle updater)
        : controller_(std::move(controller)), updater_(std::move(updater)) {}

    // The reply bytes for one message (empty: no reply). The message id is not examined.
    std::string handle_message(std::int32_t id, std::string_view bytes);
    Response handle_request(Request request);

private:
    Sender<wm_controller::WmEvent> controller_;
    updater::UpdaterHandle updater_;
    bool handling_ = false;  // a nested call is a broken invariant
};

class MessageServer {
public:
    // Opens the port on the current thread's run loop.
    static Result<std::unique_ptr<MessageServer>, sys::message_port::LocalPortCreateError> create(
        std::string_view port_name, Sender<wm_controller::WmEvent> controller,
        updater::UpdaterHandle updater, sys::message_port::PortOptions options = {});

    // The actor's task in the main-thread join: never completes; it keeps the port and the state
    // alive for the life of the process.
    static sys::executor::Task<void> run(std::unique_ptr<MessageServer> server);

    const sys::message_port::LocalMessagePort& port() const { return *port_; }

private:
    MessageServer(std::unique_ptr<sys::message_port::LocalMessagePort> port,
                  std::shared_ptr<State> state)
        : port_(std::move(port)), state_(std::move(state)) {}
    std::unique_ptr<sys::message_port::LocalMessagePort> port_;
    std::shared_ptr<State> state_;
};

}  // namespace tavro::actor::server

template <>
struct fmt::formatter<tavro::actor::server::AsciiEscaped> : fmt::formatter<std::string_view> {
    auto format(const tavro::actor::server::AsciiEscaped& v, fmt::format_context& ctx) const
        -> decltype(ctx.out());
};
