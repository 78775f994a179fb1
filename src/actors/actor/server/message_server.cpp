/*
 * Serves requests that arrive as object-notation text on a local message port and turns each into
 * one text reply. MessageServer::create builds a State, shared between the server and the port
 * callback, and registers a callback that hands every message to State::handle_message. That
 * method reads the text with read_request and dispatches it in handle_request, which forwards work
 * to the window-manager controller, the updater or the login item. It then serialises the Response
 * with write_response. Unreadable input gets an empty reply and a capped, escaped WARN line. State
 * refuses nested entry through its handling_ flag, and run keeps the server alive by awaiting a
 * future that never completes.
 */
#include "actor/server/message_server.h"

#include <array>

#include "common/debug.h"
#include "common/fatal.h"
#include "common/overloaded.h"
#include "common/version.h"
#include "host/login_item.h"
#include "log/capped.h"
#include "log/log.h"
#include "notation/containers.h"
#include "notation/record.h"
#include "notation/writer.h"

namespace tavro::actor::server {
namespace {

constexpr std::string_view kLogTarget = "tavro::actor::server";

using notation::Reader;
using notation::ReadError;
using notation::ReadErrorKind;
using notation::ReadResult;

// Reads the wrapped string payload of a case such as Ping("abc"). Any reader failure on the
// opening, the string or the closing propagates through TAVRO_TRY.
ReadResult<std::string> read_string_data(Reader& reader) {
    TAVRO_TRY(reader.begin_wrapper());
    auto text = TAVRO_TRY(reader.read_string());
    TAVRO_TRY(reader.end_wrapper());
    return text;
}

// The error points at the last token read and records both the name that was found and every
// accepted name, so the caller can report the choices.
ReadError unknown_variant(const Reader& reader, std::string_view found,
                          std::initializer_list<std::string_view> names) {
    ReadError error = reader.error_at_last(ReadErrorKind::UnknownVariant);
    error.name = std::string(found);
    for (auto n : names) error.expected.emplace_back(n);
    return error;
}

// read_request has already read the case name, so the record is read with an empty name. Both
// fields must be present, and because of UnknownFields::Refuse any extra field fails the read. The
// fields may come in either order, so " Hello ( protocol : 1 , client_version : \"\" ) " reads.
ReadResult<Request> read_hello(Reader& reader) {
    static constexpr notation::FieldSpec kFields[] = {{"client_version"}, {"protocol"}};
    Request::Hello hello;
    TAVRO_TRY(notation::read_record(
        reader, "", kFields,
        [&](size_t field) -> ReadResult<void> {
            // The index follows kFields: 0 is client_version, and any other index is protocol.
            if (field == 0) return notation::read_into(hello.client_version, reader.read_string());
            return notation::read_into(hello.protocol, reader.read_u32());
        },
        notation::UnknownFields::Refuse));
    return Request(std::move(hello));
}

// Only the identifiers Install and Uninstall are accepted; Service(Start), for example, fails with
// UnknownVariant listing both.
ReadResult<Request> read_service(Reader& reader) {
    TAVRO_TRY(reader.begin_wrapper());
    auto word = TAVRO_TRY(reader.read_identifier());
    ServiceRequest request;
    if (word == "Install") {
        request = ServiceRequest::Install;
    } else if (word == "Uninstall") {
        request = ServiceRequest::Uninstall;
    } else {
        return unexpected(unknown_variant(reader, word, {"Install", "Uninstall"}));
    }
    TAVRO_TRY(reader.end_wrapper());
    return Request(Request::Service{request});
}

ReadResult<Request> read_set_enabled(Reader& reader) {
    TAVRO_TRY(reader.begin_wrapper());
    // A non-bool payload such as SetEnabled(1) fails here, and the whole message becomes invalid.
    bool on = TAVRO_TRY(reader.read_bool());
    TAVRO_TRY(reader.end_wrapper());
    return Request(Request::SetEnabled{on});
}

// The escaped form of one byte, as AsciiEscaped writes it.
void append_escaped_byte(std::string& out, unsigned char c) {
    // Each input byte expands to at most four output bytes, as in \x01. For example, 0xff becomes
    // \xff, and '~' (0x7E), the last printable byte, stays as itself.
    switch (c) {
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    case '\\': out += "\\\\"; break;
    case '\'': out += "\\'"; break;
    case '"': out += "\\\""; break;
    default:
        if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
        }
    }
}

// Works backwards from the end of the text. For each character it steps back over continuation
// bytes (10xxxxxx) to the lead byte, then appends that whole sequence in its original order. For
// "héllo" (h, C3 A9, l, l, o), the two-byte é is copied intact, giving "olléh".
std::string reversed_by_scalar(std::string_view text) {
    // The text was read as UTF-8, so every lead byte starts a whole character.
    std::string out;
    // The reversed text has exactly the input's length.
    out.reserve(text.size());
    size_t end = text.size();
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        out.append(text.substr(start, end - start));
        end = start;
    }
    return out;
}

}  // namespace

// The cap counts only what this call appends, measured from `start`, so text already in `out` does
// not count against it. For example, with max_text 4096, 4095 'a' bytes, then 0x01 and 'b': the
// \x01 escape would reach 4099, so it is removed and the call returns 4095. Passing npos disables
// the cap.
std::size_t append_escaped(std::string& out, std::string_view bytes, std::size_t max_text) {
    const std::size_t start = out.size();
    std::size_t taken = 0;
    for (unsigned char c : bytes) {
        const std::size_t before = out.size();
        append_escaped_byte(out, c);
        if (out.size() - start > max_text) {
            out.resize(before);  // never half an escape
            break;
        }
        ++taken;
    }
    return taken;
}

ReadRequest read_request(std::string_view text) {
    Reader reader(text, notation::ReaderOptions{.depth_limit = notation::kDefaultDepthLimit,
                                                .extensions = 0});
    // Used only for the expected list of an unknown-case error; it must name the same cases as the
    // branches below.
    static constexpr std::array<std::string_view, 8> kNames = {
        "Ping",       "Hello",          "UpdateConfig",  "Service",
        "SetEnabled", "CheckForUpdate", "InstallUpdate", "UpdateStatus"};
    // Empty input fails here already, so the caller logs it and gives no reply.
    auto name = TAVRO_TRY(reader.read_identifier());
    std::optional<Request> request;
    if (name == "Ping") {
        request = Request::Ping{TAVRO_TRY(read_string_data(reader))};
    } else if (name == "Hello") {
        request = TAVRO_TRY(read_hello(reader));
    } else if (name == "UpdateConfig") {
        // A configuration that fails to read is not propagated as a ReadError. It is wrapped in
        // ConfigRefused so the caller answers with an Error instead of staying silent.
        auto config = config::Config::deserialize_variant_data(reader);
        if (!config)
            return std::variant<Request, ConfigRefused>(ConfigRefused{std::move(config).error()});
        request = Request::UpdateConfig{std::move(*config)};
    } else if (name == "Service") {
        request = TAVRO_TRY(read_service(reader));
    } else if (name == "SetEnabled") {
        request = TAVRO_TRY(read_set_enabled(reader));
    } else if (name == "CheckForUpdate") {
        // These unit cases take no payload, so any text after the name fails in finish().
        request = Request::CheckForUpdate{};
    } else if (name == "InstallUpdate") {
        request = Request::InstallUpdate{};
    } else if (name == "UpdateStatus") {
        request = Request::UpdateStatus{};
    } else {
        ReadError error = reader.error_at_last(ReadErrorKind::UnknownVariant);
        error.name = std::string(name);
        error.expected.assign(kNames.begin(), kNames.end());
        return unexpected(std::move(error));
    }
    // Only blanks may follow the value: `Ping("a") x` fails here. A failure after an UpdateConfig
    // payload is a plain ReadError, not ConfigRefused.
    TAVRO_TRY(reader.finish());
    return std::variant<Request, ConfigRefused>(std::move(*request));
}

// Success is written as a bare identifier and every other case as a variant with a payload. Hello
// writes its fields directly inside the variant, giving Hello(server_version:..,protocol:1).
// UpdateStatus opens a record inside the variant, which gives double parentheses:
// UpdateStatus((disabled:None,..)). The returned status reports any failure the writer recorded.
notation::WriteResult write_response(const Response& response, std::string& out) {
    notation::Writer w(out);
    std::visit(Overloaded{
                   [&](const Response::Pong& r) {
                       w.begin_variant("Pong");
                       w.write_str(r.text);
                       w.end_variant();
                   },
                   [&](const Response::Hello& r) {
                       w.begin_variant("Hello");
                       w.field("server_version");
                       w.write_str(r.server_version);
                       w.field("protocol");
                       w.write_int(r.protocol);
                       w.end_variant();
                   },
                   [&](const Response::Success&) { w.write_identifier("Success"); },
                   [&](const Response::Error& r) {
                       w.begin_variant("Error");
                       w.write_str(r.text);
                       w.end_variant();
                   },
                   [&](const Response::UpdateStatus& r) {
                       w.begin_variant("UpdateStatus");
                       w.begin_record();
                       w.field("disabled");
                       // Optional strings are written as None or Some("..."); the field order here
                       // is the order clients see.
                       notation::write_optional_str(w, r.state.disabled);
                       w.field("checks");
                       w.write_int(r.state.checks);
                       w.field("available");
                       notation::write_optional_str(w, r.state.available);
                       w.field("installing");
                       w.write_bool(r.state.installing);
                       w.field("error");
                       notation::write_optional_str(w, r.state.error);
                       w.end_record();
                       w.end_variant();
                   },
               },
               response.value);
    return w.status();
}

// Ping answers with its text reversed character by character. Hello ignores the client's version
// and protocol and answers with the server's own.
Response State::handle_request(Request request) {
    return std::visit(
        Overloaded{
            [&](Request::Ping& r) -> Response {
                return Response::Pong{reversed_by_scalar(r.text)};
            },
            [&](Request::Hello&) -> Response {
                return Response::Hello{std::string(kVersion), kProtocol};
            },
            [&](Request::UpdateConfig& r) -> Response {
                // The configuration is moved into an immutable shared object that the controller
                // event carries.
                auto config = std::make_shared<const config::Config>(std::move(r.config));
                controller_.send(wm_controller::WmEvent::ConfigUpdated{std::move(config)});
                return Response::Success{};
            },
            [&](Request::Service& r) -> Response {
                // Install registers the main app as a login item and Uninstall unregisters it. A
                // failure's text becomes the Error reply as it is, for example "Operation not
                // permitted".
                auto result = r.request == ServiceRequest::Install
                                  ? host::login_item::register_main_app()
                                  : host::login_item::unregister_main_app();
                if (!result) return Response::Error{std::move(result).error()};
                return Response::Success{};
            },
            [&](Request::SetEnabled& r) -> Response {
                // Sent as a global enable or disable command to the window-manager controller.
                controller_.send(wm_controller::WmEvent::Command{wm_controller::WmCommand(
                    wm_controller::WmCmd(wm_controller::WmCmd::SetGlobalEnabled{r.enabled}))});
                return Response::Success{};
            },
            [&](Request::CheckForUpdate&) -> Response {
                // Answering success when nothing will check would tell the user a check happened.
                auto state = updater_.state();
                if (state.disabled)
                    return Response::Error{
                        fmt::format("Updates are disabled: {}", *state.disabled)};
                // The send fails when the updater's receiving end is gone, so in that case the
                // reply is the not-running error.
                if (!updater_.sender().send(updater::Request::Check{})) {
                    return Response::Error{updater::kUpdaterNotRunning};
                }
                return Response::Success{};
            },
            [&](Request::InstallUpdate&) -> Response {
                // Checks run in this order: disabled first, then installing, then whether an
                // update is available, then the install itself. A disabled updater therefore wins
                // over one that is installing.
                auto state = updater_.state();
                if (state.disabled)
                    return Response::Error{
                        fmt::format("Updates are disabled: {}", *state.disabled)};
                if (state.installing)
                    return Response::Error{"An update is already being installed"};
                if (!state.available) return Response::Error{"No update available"};
                // A send to an updater that is gone installs nothing, so it is no success.
                if (!updater_.install()) return Response::Error{updater::kUpdaterNotRunning};
                return Response::Success{};
            },
            [&](Request::UpdateStatus&) -> Response {
                // Returns a snapshot of the shared updater state as it is at this moment.
                return Response::UpdateStatus{updater_.state()};
            },
        },
        request.value);
}

// Returns the reply bytes; an empty string means no reply, which happens for unreadable input and
// for a response that fails to serialise.
std::string State::handle_message(std::int32_t id, std::string_view bytes) {
    TAVRO_CHECK(!handling_, "the message server's state was entered twice");
    handling_ = true;
    // Leave clears the flag on every way out, including the early returns below, so the next
    // message can enter.
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{handling_};

    auto read = read_request(bytes);
    if (!read) {
        // The escaped text is capped, not the bytes before escaping (which grow up to four times),
        // so that one huge message cannot flood the log.
        std::string shown;
        // When `taken` is less than the input size, the escaped text was cut, and the WARN line
        // adds the count of bytes not shown.
        const std::size_t taken = append_escaped(shown, bytes, kMaxEscapedBytes);
        if (taken < bytes.size()) {
            TAVRO_WARN("Got invalid message with id {} on port: \"{}\" ({} more bytes)", id, shown,
                       bytes.size() - taken);
        } else {
            TAVRO_WARN("Got invalid message with id {} on port: \"{}\"", id, shown);
        }
        return {};
    }
    Response response = std::visit(
        Overloaded{
            [&](Request& request) -> Response {
                // The request is capped in its line and in its span, whose fields every line
                // logged while it is handled repeats, so that no client can flood the log file.
                TAVRO_INFO("Got message {} on port: {}", id, log::capped(request));
                // The span carries the capped request as its "request" field. While the guard
                // holds it entered for handle_request, log lines, and controller events such as
                // ConfigUpdated, carry that field.
                auto span =
                    TAVRO_INFO_SPAN("on_request", log::field("request", log::capped(request)));
                auto guard = span.enter();
                return handle_request(std::move(request));
            },
            [&](ConfigRefused& refused) -> Response {
                // A configuration from outside is checked like one from a file: a refused one is
                // reported, never answered with success.
                TAVRO_WARN("Refused a configuration received on port: {}",
                           log::capped(refused.error));
                return Response::Error{fmt::format("Invalid configuration: {}", refused.error)};
            },
        },
        *read);

    // If serialisation fails, the error is logged and the client gets no reply at all.
    std::string out;
    if (auto written = write_response(response, out); !written) {
        TAVRO_ERROR("Failed to serialize response: {}", written.error());
        return {};
    }
    return out;
}

Result<std::unique_ptr<MessageServer>, sys::message_port::LocalPortCreateError>
MessageServer::create(std::string_view port_name, Sender<wm_controller::WmEvent> controller,
                      updater::UpdaterHandle updater, sys::message_port::PortOptions options) {
    // The State is owned jointly by the server and by the port callback's copy of the pointer.
    auto state = std::make_shared<State>(std::move(controller), std::move(updater));
    // An error creating the port propagates to the caller, and no server is built.
    auto port = TAVRO_TRY(sys::message_port::LocalMessagePort::create(
        port_name,
        [state](std::int32_t id, std::string_view bytes) {
            return state->handle_message(id, bytes);
        },
        std::move(options)));
    // The constructor is private, so the object is made with new rather than make_unique.
    return std::unique_ptr<MessageServer>(new MessageServer(std::move(port), std::move(state)));
}

namespace {
// Never ready: the server's task waits for ever while the port serves from the run loop.
class Forever : public sys::executor::PollAwaiter<Forever> {
public:
    // Always reports not ready, so the await never completes; take has no value to hand over.
    bool poll(const sys::executor::Waker&) override { return false; }
    void take() {}
};
}  // namespace

// The server lives in the coroutine frame, so its port and state stay alive while the task waits.
sys::executor::Task<void> MessageServer::run(std::unique_ptr<MessageServer> server) {
    Forever forever;
    co_await forever;
    server.reset();
}

}  // namespace tavro::actor::server

// No cap is applied here (npos). The text is formatted through the string_view formatter, so the
// usual string format specs apply.
auto fmt::formatter<tavro::actor::server::AsciiEscaped>::format(
    const tavro::actor::server::AsciiEscaped& v, fmt::format_context& ctx) const
    -> decltype(ctx.out()) {
    std::string out;
    tavro::actor::server::append_escaped(out, v.bytes, std::string::npos);
    return fmt::formatter<std::string_view>::format(out, ctx);
}

// Strings are shown through dbg, and the configuration through its own formatter; the result is
// written with a single format_to.
fmt::appender tavro::actor::server::print_to(fmt::appender out,
                                             const tavro::actor::server::Request& v) {
    using R = tavro::actor::server::Request;
    using tavro::dbg;
    std::string text = std::visit(
        tavro::Overloaded{
            [](const R::Ping& r) { return fmt::format("Ping({})", dbg(r.text)); },
            [](const R::Hello& r) {
                return fmt::format("Hello {{ client_version: {}, protocol: {} }}",
                                   dbg(r.client_version), r.protocol);
            },
            [](const R::UpdateConfig& r) { return fmt::format("UpdateConfig({})", r.config); },
            [](const R::Service& r) {
                return std::string(r.request == tavro::actor::server::ServiceRequest::Install
                                       ? "Service(Install)"
                                       : "Service(Uninstall)");
            },
            [](const R::SetEnabled& r) { return fmt::format("SetEnabled({})", r.enabled); },
            [](const R::CheckForUpdate&) { return std::string("CheckForUpdate"); },
            [](const R::InstallUpdate&) { return std::string("InstallUpdate"); },
            [](const R::UpdateStatus&) { return std::string("UpdateStatus"); },
        },
        v.value);
    return fmt::format_to(out, "{}", text);
}
