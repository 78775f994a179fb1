#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/geometry.h"
#include "posix/injectable_clock.h"
#include "log/filter.h"
#include "log/format.h"
#include "log/log.h"
#include "testing/common/child_process.h"
#include "testing/common/hang_guard.h"
#include "testing/common/thread_state.h"
#include "testing/log/capture.h"
#include "testing/log/chatty.h"
#include "testing/log/crash_fixtures.h"
#include "log/outputs.h"
#include "log/writer.h"
#include "log/rotating_file.h"
#include "common/private_file.h"
#include "testing/host/temp_dir.h"

namespace tavro::log {
namespace {
constexpr std::string_view kLogTarget = "tavro::log::test";
using testing::Chatty;

TEST(LogThreads, EventsFromManyThreadsAllArrive) {
    testing::Capture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) TAVRO_INFO("thread {} event {}", t, i);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(capture.messages(Level::Info).size(), 400u);
}

// A thread's event buffer keeps the room its longest event grew it to while the thread lives: it is
// counted with what the log holds, which the soak's live heap leaves out, until the thread ends.
TEST(LogThreads, TheRoomAThreadsLongestEventTookIsCountedWhileTheThreadLives) {
    testing::Capture capture;
    const std::string text(100'000, 'x');
    const std::uint64_t before = writers_held_bytes();
    std::uint64_t while_alive = 0;
    std::thread([&] {
        TAVRO_INFO("{}", text);
        while_alive = writers_held_bytes();
    }).join();
    EXPECT_GE(while_alive, before + text.size());
    EXPECT_EQ(writers_held_bytes(), before);
}

// The attached log file gets lines built on the logging thread and written in batches; they must
// be the same bytes, in the same order, as the file form of the recorded events, events logged
// while another is formatted included.
TEST(LogThreads, AttachedFileLinesAreTheFileFormOfEachEvent) {
    posix::clock::ManualClock clock(1000.0);
    std::mutex mutex;
    std::string written;
    auto file = std::make_shared<NonBlockingWriter>("test-file", [&](std::string_view line) {
        std::lock_guard lock(mutex);
        written += line;
    });
    auto console = std::make_shared<NonBlockingWriter>("test-console", [](std::string_view) {});
    std::string expected;
    const int writer = add_writer([&](const Record& r) { expected += format_file_line(r); });
    const int outputs = attach_outputs(file, console, Filter(), false);
    {
        auto span = TAVRO_INFO_SPAN("update_layout", field("skip_anim", false));
        auto entered = span.enter();
        TAVRO_DEBUG("window {} moved to {}", 7, 14);
        clock.advance(0.5);
        TAVRO_WARN(Fields{field("wid", 7), field("pid", 501)}, "outer {} then a longer tail",
                   Chatty{1});
        TAVRO_TRACE("Tree:\n{}", "drawn");
        TAVRO_ERROR(Fields{field("only", "fields")}, "");
    }
    TAVRO_INFO("{}", std::string(3000, 'x'));
    detach_outputs(outputs);
    remove_writer(writer);
    ASSERT_TRUE(file->flush(tavro::testing::kWaitGuard.count()));
    std::lock_guard lock(mutex);
    EXPECT_EQ(written, expected);
    EXPECT_NE(expected.find("2001-01-01T00:16:40.500000Z  INFO update_layout{skip_anim=false}: "
                            "tavro::log::test: inner 10 inner=true\n"
                            "2001-01-01T00:16:40.500000Z  WARN update_layout{skip_anim=false}: "
                            "tavro::log::test: outer 1 then a longer tail wid=7 pid=501\n"
                            "2001-01-01T00:16:40.500000Z TRACE update_layout{skip_anim=false}: "
                            "tavro::log::test: Tree:\ndrawn\n"),
              std::string::npos)
        << expected;
}

// Attaches the outputs with a file writer that keeps its lines, beside a writer that keeps each
// record and its file form. Without that writer (Records::No) the file alone takes the events, and
// those it can are left to its writer thread to write out.
class KeptFile {
public:
    enum class Records { Yes, No };
    explicit KeptFile(Records records = Records::Yes, Filter console = Filter())
        : file_(std::make_shared<NonBlockingWriter>("test-file",
                                                    [this](std::string_view line) {
                                                        std::lock_guard lock(mutex_);
                                                        written_ += line;
                                                    })),
          console_(std::make_shared<NonBlockingWriter>("test-console",
                                                       [this](std::string_view line) {
                                                           std::lock_guard lock(mutex_);
                                                           console_text_ += line;
                                                       })),
          writer_(records == Records::No ? 0 : add_writer([this](const Record& r) {
              file_form += format_file_line(r);
              this->records.push_back(r);
          })),
          outputs_(attach_outputs(file_, console_, std::move(console), false)) {}

    // Detaches both and returns what the file writer wrote.
    std::string written() {
        detach_outputs(outputs_);
        if (writer_ != 0) remove_writer(writer_);
        EXPECT_TRUE(console_->flush(tavro::testing::kWaitGuard.count()));
        EXPECT_TRUE(file_->flush(tavro::testing::kWaitGuard.count()));
        std::lock_guard lock(mutex_);
        return written_;
    }
    // Lines the file's queue had no room for.
    std::uint64_t dropped() const { return file_->dropped(); }
    // What the console printed, once written() has flushed it.
    std::string console_text() {
        std::lock_guard lock(mutex_);
        return console_text_;
    }

    std::string file_form;
    std::vector<Record> records;

private:
    std::mutex mutex_;
    std::string written_;
    std::string console_text_;
    std::shared_ptr<NonBlockingWriter> file_, console_;
    int writer_, outputs_;
};

// Fields written in place (field_refs) must give the same file line and the same recorded fields
// as the same fields made up front, a value whose formatter logs an event of its own included.
TEST(LogThreads, FieldsWrittenInPlaceMatchFieldsMadeUpFront) {
    posix::clock::ManualClock clock(1000.0);
    const CGRect kFrame{{-0.0, 25}, {1440.5, 875}};  // written straight into the line
    KeptFile out;
    const std::string long_name = "self.floating_windows";
    {
        auto span = TAVRO_INFO_SPAN("update_layout", field("skip_anim", false));
        auto entered = span.enter();
        TAVRO_DEBUG(field_refs(field_ref(long_name, 7), field_ref("chatty", Chatty{2}),
                               field_ref("title", std::string("a b"))),
                    "moved {}", 3);
        TAVRO_DEBUG(field_refs(field_ref("only", true), field_ref("frame", kFrame)), "");
    }
    TAVRO_WARN(field_refs(field_ref("wid", 9)), "{}", std::string(3000, 'x'));
    // Fields all printed straight into the line, named by literals and by texts, after a message
    // that takes the line past its first buffer.
    const CGPoint kWhole{9999, 10'000};
    const CGSize kEdges{-9999.5, 100};
    TAVRO_TRACE(field_refs(field_ref("target_frame", kFrame), field_ref(long_name, kWhole),
                           field_ref("size", kEdges)),
                "{}", std::string(600, 'y'));
    TAVRO_TRACE(field_refs(field_ref("wide", kEdges), field_ref(long_name, kFrame)), "");
    EXPECT_EQ(out.written(), out.file_form);
    ASSERT_EQ(out.records.size(), 6u);
    EXPECT_EQ(out.records[4].fields, (Fields{field("target_frame", kFrame),
                                             field(long_name, kWhole), field("size", kEdges)}));
    EXPECT_EQ(out.records[5].fields, (Fields{field("wide", kEdges), field(long_name, kFrame)}));
    EXPECT_NE(out.file_form.find(
                  "tavro::log::test:  wide=CGSize { width: -9999.5, height: 100.0 } "
                  "self.floating_windows=CGRect { origin: CGPoint { x: -0.0, y: 25.0 }, size: "
                  "CGSize { width: 1440.5, height: 875.0 } }\n"),
              std::string::npos)
        << out.file_form;
    EXPECT_NE(out.file_form.find(std::string(600, 'y') +
                                 " target_frame=CGRect { origin: CGPoint { x: -0.0, y: 25.0 }, "
                                 "size: CGSize { width: 1440.5, height: 875.0 } } "
                                 "self.floating_windows=CGPoint { x: 9999.0, y: 10000.0 } "
                                 "size=CGSize { width: -9999.5, height: 100.0 }\n"),
              std::string::npos)
        << out.file_form;
    EXPECT_EQ(out.records[0].message, "inner 20");
    EXPECT_EQ(out.records[1].message, "moved 3");
    EXPECT_EQ(out.records[1].fields,
              (Fields{field(long_name, 7), field("chatty", 2), field("title", "a b")}));
    EXPECT_EQ(out.records[2].fields, (Fields{field("only", true), field("frame", kFrame)}));
    EXPECT_EQ(out.records[3].fields, (Fields{field("wid", 9)}));
    EXPECT_NE(
        out.file_form.find("2001-01-01T00:16:40.000000Z DEBUG update_layout{skip_anim=false}: "
                           "tavro::log::test: moved 3 self.floating_windows=7 chatty=2 "
                           "title=a b\n"
                           "2001-01-01T00:16:40.000000Z DEBUG update_layout{skip_anim=false}: "
                           "tavro::log::test:  only=true frame=CGRect { origin: CGPoint { x: "
                           "-0.0, y: 25.0 }, size: CGSize { width: 1440.5, height: 875.0 } }\n"),
        std::string::npos)
        << out.file_form;
}

// Events of every kind, those the file's writer thread writes out and those it does not, in spans
// that end before the file is written.
void log_every_kind(posix::clock::ManualClock& clock) {
    const CGRect kFrame{{-0.0, 25}, {1440.5, 875}};
    const CGRect kSnapped{{0, 25}, {1440, 875}};
    const CGPoint kWhole{9999, 10'000};
    const std::string name = "current_frame";
    TAVRO_INFO("plain");
    {
        auto outer = TAVRO_INFO_SPAN("update_layout", field("skip_anim", false));
        auto in_outer = outer.enter();
        TAVRO_TRACE(
            field_refs(field_ref("current_frame", kFrame), field_ref("target_frame", kSnapped)),
            "");
        TAVRO_TRACE(field_refs(field_ref(name, kFrame), field_ref("target_frame", kSnapped)), "");
        clock.advance(0.000003);
        auto inner = TAVRO_DEBUG_SPAN("handle", field("event", "Command"));
        auto in_inner = inner.enter();
        TAVRO_DEBUG(field_refs(field_ref("at", kWhole)), "Moved");
        TAVRO_DEBUG("{} moved", 7);
        TAVRO_WARN("{{not a field}}");
        TAVRO_DEBUG("{}", std::string_view("{{as it stands}} "));
        TAVRO_DEBUG("{}", std::string_view());
        TAVRO_INFO(field_refs(field_ref("wide", CGSize{-9999.5, 100})), "");
    }
    TAVRO_ERROR(field_refs(field_ref("at", kWhole)), "A long message, {}", std::string(200, 'z'));
    TAVRO_INFO(
        "A literal message longer than what is copied for the writer thread, so that it is "
        "written where it is logged, as it always was, with its head and all, a line like any");
    clock.advance(1.5);
    TAVRO_TRACE(field_refs(field_ref("frame", kFrame)), "Last");
}

// Lines the file's writer thread writes out are byte for byte those written where they are
// logged, in the same order among the others, heads, span chains, fields and all, though their
// spans end before the file is written.
TEST(LogThreads, LinesLeftToTheWriterAreTheLinesWrittenInPlace) {
    std::string in_place;
    {
        posix::clock::ManualClock clock(1000.0);
        KeptFile out(KeptFile::Records::Yes);  // a writer of records: every line made here
        log_every_kind(clock);
        in_place = out.written();
        EXPECT_EQ(in_place, out.file_form);
    }
    posix::clock::ManualClock clock(1000.0);
    KeptFile out(KeptFile::Records::No);
    log_every_kind(clock);
    EXPECT_EQ(out.written(), in_place);
    EXPECT_NE(in_place.find("2001-01-01T00:16:40.000000Z TRACE update_layout{skip_anim=false}: "
                            "tavro::log::test:  current_frame=CGRect { origin: CGPoint { x: -0.0, "
                            "y: 25.0 }, size: CGSize { width: 1440.5, height: 875.0 } } "
                            "target_frame=CGRect { origin: CGPoint { x: 0.0, y: 25.0 }, size: "
                            "CGSize { width: 1440.0, height: 875.0 } }\n"),
              std::string::npos)
        << in_place;
    EXPECT_NE(in_place.find("2001-01-01T00:16:40.000003Z DEBUG update_layout{skip_anim=false}:"
                            "handle{event=Command}: tavro::log::test: Moved at=CGPoint { x: "
                            "9999.0, y: 10000.0 }\n"),
              std::string::npos)
        << in_place;
    EXPECT_NE(in_place.find("tavro::log::test: {not a field}\n"), std::string::npos) << in_place;
    EXPECT_NE(in_place.find("tavro::log::test: {{as it stands}} \n"), std::string::npos)
        << in_place;
    EXPECT_NE(in_place.find("handle{event=Command}: tavro::log::test: \n"), std::string::npos)
        << in_place;
    EXPECT_NE(in_place.find("2001-01-01T00:16:41.500003Z TRACE tavro::log::test: Last frame="),
              std::string::npos)
        << in_place;
}

// A crash handler allocates nothing: a line left to the writer thread is rendered there into room
// made ready, and a span chain too long for it (nothing bounds one) is left out of the line.
TEST(LogThreads, ALineRenderedOnACrashWithAChainTooLongForTheRoomIsWrittenWithoutIt) {
    host::testing::TempDir dir;
    const std::string stem = (dir.path() / "tavro.7").string();
    auto opened = open_private_file(stem, ".log", ExistingFile::Replace);
    ASSERT_TRUE(opened.has_value());
    auto file = std::make_shared<NonBlockingWriter>(
        "crash-file", std::make_unique<RotatingFile>(std::move(*opened), ".log", 1ull << 40));
    auto console = std::make_shared<NonBlockingWriter>("crash-console", [](std::string_view) {});
    // Holds the writer thread before its first write: what follows waits in the queue for the
    // handler.
    testing::Hold<struct RenderedOnACrash>::LetGo let_go;
    testing::hold_writer_thread<struct RenderedOnACrash>(*file);
    const int id = attach_outputs(file, console, Filter(), false);
    const CGRect frame{{1, 2}, {3, 4}};
    {
        auto span = TAVRO_INFO_SPAN("long", field("chain", std::string(100'000, 'x')));
        auto entered = span.enter();
        TAVRO_TRACE(field_refs(field_ref("frame", frame)), "Within");
    }
    {
        auto span = TAVRO_INFO_SPAN("short", field("chain", 1));
        auto entered = span.enter();
        TAVRO_TRACE(field_refs(field_ref("frame", frame)), "Within");
    }
    file->write_out_on_crash();
    detach_outputs(id);
    // Attached once, the writer is never freed: its thread, ended with the crash, is joined here.
    testing::Hold<struct RenderedOnACrash>::let_go();
    file->shutdown();
    const std::string written = host::testing::read_file(stem + ".log");
    const std::string line =
        "tavro::log::test: Within frame=CGRect { origin: CGPoint { x: 1.0, y: 2.0 }, size: "
        "CGSize { width: 3.0, height: 4.0 } }\n";
    const std::size_t first = written.find(" TRACE " + line);
    const std::size_t second = written.find(" TRACE short{chain=1}: " + line);
    EXPECT_NE(first, std::string::npos) << written.substr(0, 300);
    EXPECT_NE(second, std::string::npos) << written.substr(0, 300);
    EXPECT_LT(first, second);
    EXPECT_TRUE(written.starts_with("held\n"));
    EXPECT_LT(written.size(), 1000u);
}

// An effect is never written before its cause: two threads pass a token back and forth, each
// logging that it sent it before it does; every "received N" follows its "sent N" in the file.
// A full queue drops lines, as the log does by design (a loaded machine may starve the writer
// thread): those missing are the lines dropped, and the order holds over the rest.
TEST(LogThreads, ALineLoggedAfterAnotherIsNeverWrittenBeforeIt) {
    constexpr int kPasses = 100'000;
    KeptFile out(KeptFile::Records::No);
    std::mutex mutex;
    std::condition_variable passed;
    int token = 0;  // passes made; the player whose turn it is holds the token
    auto play = [&](int first) {
        for (int t = first; t <= kPasses; t += 2) {
            {
                std::unique_lock lock(mutex);
                passed.wait(lock, [&] { return token == t; });
            }
            if (t > 0) TAVRO_INFO("received {}", t - 1);
            if (t == kPasses) break;
            TAVRO_INFO("sent {}", t);
            {
                std::lock_guard lock(mutex);
                token = t + 1;
            }
            passed.notify_all();
        }
    };
    std::thread other(play, 1);
    play(0);
    other.join();
    const std::string written = out.written();
    std::vector<std::size_t> sent(kPasses, std::string::npos), received(kPasses, std::string::npos);
    for (std::size_t at = 0, end; at < written.size(); at = end + 1) {
        end = written.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string_view line(written.data() + at, end - at);
        const std::size_t word = line.rfind(": ") + 2;
        const bool is_sent = line.substr(word).starts_with("sent ");
        const int n = std::stoi(std::string(line.substr(word + (is_sent ? 5 : 9))));
        (is_sent ? sent : received)[static_cast<std::size_t>(n)] = at;
    }
    std::uint64_t missing = 0;
    for (int n = 0; n < kPasses; ++n) {
        missing += (sent[n] == std::string::npos) + (received[n] == std::string::npos);
        if (sent[n] != std::string::npos && received[n] != std::string::npos) {
            ASSERT_LT(sent[n], received[n]) << n;
        }
    }
    EXPECT_EQ(missing, out.dropped());
}

// The file's writer thread writes only what the file alone takes: an event the console prints
// too is written where it is logged, and reaches both.
TEST(LogThreads, EventsTheConsoleTakesReachIt) {
    posix::clock::ManualClock clock(1000.0);
    std::vector<std::string> ignored;
    KeptFile out(KeptFile::Records::No, Filter::parse("tavro::log::test=debug", &ignored));
    TAVRO_TRACE(field_refs(field_ref("frame", CGRect{{1, 2}, {3, 4}})), "");
    TAVRO_DEBUG(field_refs(field_ref("at", CGPoint{5, 6})), "Seen");
    TAVRO_INFO("Also seen");
    const std::string written = out.written();
    EXPECT_EQ(written,
              "2001-01-01T00:16:40.000000Z TRACE tavro::log::test:  frame=CGRect { origin: "
              "CGPoint { x: 1.0, y: 2.0 }, size: CGSize { width: 3.0, height: 4.0 } }\n"
              "2001-01-01T00:16:40.000000Z DEBUG tavro::log::test: Seen at=CGPoint { x: 5.0, y: "
              "6.0 }\n"
              "2001-01-01T00:16:40.000000Z  INFO tavro::log::test: Also seen\n");
    const std::string console = out.console_text();
    EXPECT_EQ(console.find("frame="), std::string::npos) << console;
    EXPECT_NE(console.find("Seen at=CGPoint { x: 5.0, y: 6.0 }"), std::string::npos) << console;
    EXPECT_NE(console.find("Also seen"), std::string::npos) << console;
}

// A message written from text the caller keeps, whole or after a copied head, gives the same file
// line and record as one formatted in place, with fields after it or none, and at any length.
TEST(LogThreads, BorrowedMessagesAreWrittenAsTheyStand) {
    posix::clock::ManualClock clock(1000.0);
    KeptFile out;
    const Fields fields{field("wid", 7)};
    const std::string drawing = "NodeId(1v1) Horizontal\n └─ ☒ NodeId(2v1)";
    emit_view(Level::Debug, kLogTarget, {}, drawing, nullptr);
    emit_view(Level::Debug, kLogTarget, "Tree:\n", drawing, &fields);
    emit_view(Level::Info, kLogTarget, "", "", &fields);
    emit_view(Level::Warn, kLogTarget, std::string(3000, 'x'), std::string(3000, 'y'), nullptr);
    EXPECT_EQ(out.written(), out.file_form);
    ASSERT_EQ(out.records.size(), 4u);
    EXPECT_EQ(out.records[0].message, drawing);
    EXPECT_EQ(out.records[1].message, "Tree:\n" + drawing);
    EXPECT_EQ(out.records[1].fields, fields);
    EXPECT_EQ(out.records[2].message, "");
    EXPECT_EQ(out.records[3].message, std::string(3000, 'x') + std::string(3000, 'y'));
    EXPECT_NE(out.file_form.find("2001-01-01T00:16:40.000000Z DEBUG tavro::log::test: Tree:\n"
                                 "NodeId(1v1) Horizontal\n └─ ☒ NodeId(2v1) wid=7\n"),
              std::string::npos)
        << out.file_form;
}

// A thread's lines reuse the head of the line before while the second, level, span and target
// stay: each line still shows its own time, and a change of any of them, a target's text changed
// where it lies included, shows in the line.
TEST(LogThreads, EachLineHasItsOwnHead) {
    posix::clock::ManualClock clock(1000.0);
    KeptFile out;
    std::string target = "tavro::log::tail";
    TAVRO_INFO("a");
    clock.advance(0.000002);
    TAVRO_INFO("b");
    TAVRO_DEBUG("c");
    emit_view(Level::Info, target, {}, "d", nullptr);
    target.replace(target.size() - 4, 4, "tall");  // the same characters' place, another text
    emit_view(Level::Info, target, {}, "e", nullptr);
    {
        auto outer = TAVRO_INFO_SPAN("update_layout", field("skip_anim", false));
        auto in_outer = outer.enter();
        TAVRO_INFO("f");
        auto inner = TAVRO_INFO_SPAN("handle");
        auto in_inner = inner.enter();
        TAVRO_INFO("g");
    }
    clock.advance(1.25);
    TAVRO_INFO("h");
    emit_view(Level::Info, target, {}, "i", nullptr);
    clock.advance(0.5);
    TAVRO_INFO("j");
    const std::string written = out.written();
    EXPECT_EQ(written,
              "2001-01-01T00:16:40.000000Z  INFO tavro::log::test: a\n"
              "2001-01-01T00:16:40.000002Z  INFO tavro::log::test: b\n"
              "2001-01-01T00:16:40.000002Z DEBUG tavro::log::test: c\n"
              "2001-01-01T00:16:40.000002Z  INFO tavro::log::tail: d\n"
              "2001-01-01T00:16:40.000002Z  INFO tavro::log::tall: e\n"
              "2001-01-01T00:16:40.000002Z  INFO update_layout{skip_anim=false}: "
              "tavro::log::test: f\n"
              "2001-01-01T00:16:40.000002Z  INFO update_layout{skip_anim=false}:handle: "
              "tavro::log::test: g\n"
              "2001-01-01T00:16:41.250002Z  INFO tavro::log::test: h\n"
              "2001-01-01T00:16:41.250002Z  INFO tavro::log::tall: i\n"
              "2001-01-01T00:16:41.750002Z  INFO tavro::log::test: j\n");
    EXPECT_EQ(written, out.file_form);
}

// A module's target lies where it is for the whole run, and a line of the same target as the
// line before reuses its head by the target's place alone. Another module's target of the same
// text lies elsewhere, and a shorter one may start at the same place: each line still names its
// own target.
TEST(LogThreads, ModuleTargetsAreToldApartByPlaceAndSize) {
    posix::clock::ManualClock clock(1000.0);
    KeptFile out;
    static constexpr char kTexts[] = "<tavro::log::test";
    auto same_text_elsewhere = [] {
        constexpr std::string_view kLogTarget(kTexts + 1, 16);  // "tavro::log::test"
        TAVRO_INFO("b");
    };
    auto shorter_at_the_same_place = [] {
        constexpr std::string_view kLogTarget(kTexts + 1, 10);  // "tavro::log"
        TAVRO_INFO("c");
    };
    TAVRO_INFO("a");
    same_text_elsewhere();
    shorter_at_the_same_place();
    same_text_elsewhere();
    emit_view(Level::Info, std::string("tavro::log::tes"), {}, "e", nullptr);
    TAVRO_INFO("f");
    const std::string written = out.written();
    EXPECT_EQ(written,
              "2001-01-01T00:16:40.000000Z  INFO tavro::log::test: a\n"
              "2001-01-01T00:16:40.000000Z  INFO tavro::log::test: b\n"
              "2001-01-01T00:16:40.000000Z  INFO tavro::log: c\n"
              "2001-01-01T00:16:40.000000Z  INFO tavro::log::test: b\n"
              "2001-01-01T00:16:40.000000Z  INFO tavro::log::tes: e\n"
              "2001-01-01T00:16:40.000000Z  INFO tavro::log::test: f\n");
    EXPECT_EQ(written, out.file_form);
}

// The writer thread of the log file, held where it waits for lines by a signal whose handler
// waits in turn for a byte on a pipe: a thread a busy machine does not run for seconds.
struct SignalHold {
    static inline int gate[2] = {-1, -1};
    static inline std::atomic<bool> holding{false};
    static void handler(int) {
        const int saved = errno;
        holding.store(true);
        char byte;
        while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        errno = saved;
    }
    static void let_go() { [[maybe_unused]] const auto n = ::write(gate[1], "x", 1); }
};

// An exit's flush waits for a writer thread that is slow to get to a line of the log file (on a
// busy machine it may not run for seconds): it used to give up after a second, and the lines that
// said why the process ended were lost. The thread is let go only once the flush has waited far
// longer than that, as told by the waits it went through; a flush that gave up before has ended
// the process by then, the line not written.
TEST(LogThreads, AnExitsFlushWaitsForASlowLogFileWriter) {
    auto child = tavro::testing::run_child("slow log file writer", [] {
        ::unsetenv("TAVRO_LOG");
        init_logging();
        if (::pipe2(SignalHold::gate, O_CLOEXEC) != 0) ::_exit(4);
        struct sigaction action {};
        action.sa_handler = &SignalHold::handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, nullptr);
        // At rest, waiting for lines with no deadline: it holds no lane and no lock there.
        const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
        pid_t writer = -1;
        while (!((writer = tavro::testing::thread_named("log-file-writer")) > 0 &&
                 tavro::testing::sleeps_without_deadline(writer))) {
            if (std::chrono::steady_clock::now() > deadline) ::_exit(5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::syscall(SYS_tgkill, ::getpid(), writer, SIGUSR1);
        while (!SignalHold::holding.load()) {
            if (std::chrono::steady_clock::now() > deadline) ::_exit(6);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        TAVRO_INFO("the reason the process ends");
        // The writer thread goes on 1.2 s after the flush first went to sleep: a flush that gives
        // up after a second has given up by then, however slow the machine, and the exit's ten
        // seconds are mostly left for the write. (Counting the flush's sleeps instead, thirty of
        // them took longer than the ten seconds on a loaded machine.)
        const pid_t flushing = static_cast<pid_t>(::syscall(SYS_gettid));
        const std::uint64_t before = tavro::testing::voluntary_switches(flushing);
        std::atomic<bool> flushed{false};
        std::thread([&] {
            std::optional<std::chrono::steady_clock::time_point> waiting_since;
            while (!flushed.load()) {
                const auto now = std::chrono::steady_clock::now();
                if (!waiting_since && tavro::testing::voluntary_switches(flushing) != before)
                    waiting_since = now;
                if (waiting_since && now - *waiting_since >= std::chrono::milliseconds(1200)) {
                    SignalHold::let_go();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }).detach();
        flush_writers();
        flushed.store(true);
        ::_exit(3);
    });
    if (child.skipped) return;
    const std::string file = tavro::testing::read_file(child.stem() + ".log");
    tavro::testing::remove_child_files(child);
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 3)
        << child.status << child.err;
    EXPECT_NE(file.find("tavro::log::test: the reason the process ends\n"), std::string::npos)
        << file;
}

// An exit gives both writers one deadline together: a file writer that takes all of it leaves the
// console's none, so that the exit ends within the one bound however many writers are slow. Both
// writer threads are held for good where they wait for lines, a line queued for each: with a
// deadline each, the exit would wait twice as long.
TEST(LogThreads, AnExitsFlushGivesBothWritersOneDeadline) {
    auto child = tavro::testing::run_child("both writers held", [] {
        ::unsetenv("TAVRO_LOG");
        init_logging();
        if (!testing::hold_writer_thread_at_rest("log-file-writer") ||
            !testing::hold_writer_thread_at_rest("log-console-writer")) {
            ::_exit(4);
        }
        TAVRO_ERROR("a line for both");  // the console shows errors
        const auto start = std::chrono::steady_clock::now();
        flush_writers();
        std::fprintf(stderr, "flushed in %lld ms\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count()));
        ::_exit(3);
    });
    if (child.skipped) return;
    tavro::testing::remove_child_files(child);
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 3)
        << child.status << child.err;
    // Ten seconds and a loaded machine's late wake-ups (5.6 s once beside a busy machine); two
    // deadlines take twenty at the least, however quick the machine.
    EXPECT_LT(std::stoll(child.line_after("flushed in ")), 19'500) << child.err;
}

}  // namespace
}  // namespace tavro::log
