// The protocol trace: the view of one frame (pure), the ring's bound, and the files it saves,
// read back here by a reader of our own that knows only the pcap and IPv4/UDP layouts.
#include "signal/2017/kv4590/trace.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "bridge/app_methods.hpp"
#include "operation_fixture.hpp"
#include "signal/2017/framex/stuffing.hpp"
#include "signal/2017/kv4590/request.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

using bytex::Bytes;
using kv4590::TraceExchange;
using kv4590::viewFrame;

// The request builder serves for replies too, since the frame type is a parameter. The result is
// the plain frame, before any escape bytes go in.
Bytes frameOf(std::uint8_t type, std::vector<framex::FrameData> items) {
    return kv4590::buildRequest({0, 0, 0, 2}, type, std::move(items)).ToByte();
}

Bytes onLine(const Bytes& plain) {
    return framex::escape(plain, true);
}

// The pointer leads into `detail`, so the caller has to keep that object alive while using it.
// Null means that no span has this field name.
const nlohmann::json* span(const nlohmann::json& detail, const std::string& field) {
    for (const auto& s : detail["spans"])
        if (s["field"] == field) return &s;
    return nullptr;
}

TEST(TraceView, StuffedFrameIsUndoneAndItsEscapeBytesMarked) {
    // A value holding 7E and 5C: each goes on the line after an escape byte.
    auto plain = frameOf(framex::kSetReply, {kv4590::setItem({17, 1, 3, 0}, {0x7E, 0x5C})});
    auto wire = onLine(plain);
    // Exactly two more bytes also shows that nothing else in this frame, the CRC included, needed
    // an escape byte.
    ASSERT_EQ(wire.size(), plain.size() + 2);
    auto v = viewFrame(wire);
    EXPECT_EQ(v.plain, plain);
    ASSERT_TRUE(v.frame);
    EXPECT_TRUE(v.crcOk);
    // Positions count in the line bytes. The item starts at 14 and has six bytes before its value,
    // so the value's four line bytes are 20 to 23: escape, 7E, escape, 5C.
    EXPECT_EQ(v.stuffing, (std::vector<std::size_t>{20, 22}));
    TraceExchange e;
    e.seq = 7;
    e.sent = wire;
    e.received = wire;
    auto d = kv4590::frameDetail(e, true, v);
    // Each exchange has two row numbers, the request's and then the reply's: the reply of exchange
    // 7 is 2 * 7 + 1 = 15.
    EXPECT_EQ(d["seq"], 15);
    EXPECT_EQ(d["type_name"], "set reply");
    EXPECT_EQ(d["items"][0]["address"], "17.1.3.0");
    EXPECT_EQ(d["items"][0]["name"], "manual control");
    EXPECT_EQ(d["items"][0]["value"], "7E 5C");
    // Field spans are wire offsets: the item covers its value's escape bytes too, and the CRC
    // and end byte sit at the true end of the line bytes.
    ASSERT_TRUE(span(d, "item 1"));
    // Six bytes ahead of the value and four line bytes of value make the length 10; without the
    // escape bytes it would be 8.
    EXPECT_EQ((*span(d, "item 1"))["start"], 14);
    EXPECT_EQ((*span(d, "item 1"))["length"], 10);
    EXPECT_EQ((*span(d, "crc"))["start"], wire.size() - 3);
    EXPECT_EQ((*span(d, "end"))["start"], wire.size() - 1);
    EXPECT_EQ((*span(d, "start"))["length"], 1);
}

TEST(TraceView, CrcBadReplyKeepsItsFieldsAndBothCrcs) {
    auto plain = frameOf(framex::kQueryReply, {kv4590::setItem({1, 2, 0, 0}, {1, 0, 0, 5})});
    // The last byte is the end byte and the two before it are the CRC, so size - 2 is the CRC's
    // second byte. Flipping its lowest bit makes the carried and the computed CRC differ by
    // exactly 0x0001.
    plain[plain.size() - 2] ^= 0x01;  // the CRC's low byte, no escape byte involved
    auto v = viewFrame(onLine(plain));
    EXPECT_TRUE(v.looksLikeFrame);
    EXPECT_FALSE(v.crcOk);
    // A bad CRC leaves `frame` empty though the bytes still look like a frame, so the detail below
    // has to get its CRC span without a decoded frame.
    EXPECT_FALSE(v.frame);
    EXPECT_EQ(v.crcCarried ^ v.crcComputed, 0x0001);
    TraceExchange e;
    e.sent = {0x7E};
    e.received = onLine(plain);
    EXPECT_EQ(kv4590::outcomeOf(e, v), kv4590::TraceOutcome::CrcError);
    auto d = kv4590::frameDetail(e, true, v);
    EXPECT_EQ(d["outcome"], "crc_error");
    EXPECT_EQ(d["crc_ok"], false);
    EXPECT_TRUE(span(d, "crc"));
}

TEST(TraceView, OutcomesFromTheBytesOfTheReply) {
    auto reply =
        onLine(frameOf(framex::kQueryReply, {kv4590::setItem({1, 2, 0, 0}, {1, 0, 0, 5})}));
    // The error replies differ from the good one in their frame type, and their items carry an
    // address without a value.
    auto refused = onLine(frameOf(framex::kQueryError, {kv4590::queryItem({9, 2, 6, 1})}));
    auto refusedSet = onLine(frameOf(framex::kSetError, {kv4590::queryItem({17, 1, 3, 0})}));
    Bytes preamble{0x55, 0x55};
    preamble.insert(preamble.end(), reply.begin(), reply.end());
    // Two cases receive nothing at all: sendFailed alone decides between a timeout and a link
    // error.
    struct Case {
        Bytes received;
        bool sendFailed;
        kv4590::TraceOutcome expected;
    } cases[] = {
        {reply, false, kv4590::TraceOutcome::Reply},
        {refused, false, kv4590::TraceOutcome::ErrorReply},
        {refusedSet, false, kv4590::TraceOutcome::ErrorReply},
        {preamble, false, kv4590::TraceOutcome::Preamble},
        {{}, false, kv4590::TraceOutcome::Timeout},
        {{0x00, 0x7E, 0x01, 0x7D}, false, kv4590::TraceOutcome::Garbled},
        {{}, true, kv4590::TraceOutcome::LinkError},
    };
    for (const auto& c : cases) {
        TraceExchange e;
        e.sent = {0x7E, 0x7D};
        e.received = c.received;
        e.sendFailed = c.sendFailed;
        EXPECT_EQ(kv4590::outcomeOf(e, viewFrame(e.received)), c.expected)
            << bytex::hex(c.received);
    }
    // The two extra bytes are counted but do not keep the frame behind them from being decoded.
    auto v = viewFrame(preamble);
    EXPECT_EQ(v.preamble, 2u);
    ASSERT_TRUE(v.frame);
    TraceExchange e;
    e.received = refused;
    auto row = kv4590::frameRow(e, true, viewFrame(refused));
    EXPECT_EQ(row["type_name"], "query error reply");
    EXPECT_EQ(row["items"][0]["name"], "plan");
}

TEST(TraceView, HeartbeatFrameWithoutItemCountIsDecoded) {
    // The last three bytes are the CRC and the end byte; the frame type stands right before them,
    // where other frames have an item count in between.
    Bytes beat{0x7E, 0x00, 0x0C, 0x01, 0x00, 0x01, 0x00, 0x00,
               0x00, 0x01, 0x01, 0x00, 0x70, 0xAF, 0x86, 0x7D};
    auto v = viewFrame(beat);
    ASSERT_TRUE(v.frame);
    EXPECT_TRUE(v.crcOk);
    EXPECT_EQ(v.frame->FrameType, framex::kHeartbeat);
    EXPECT_TRUE(v.frame->Data.empty());
}

TEST(TraceRing, KeepsTheLastExchangesAndCutsLongOnes) {
    kv4590::TraceRing ring(3);
    // Exchange i sends i bytes, so the size of a kept request tells which exchange it was. With
    // room for three, 1 and 2 are pushed out and the oldest left is 3, with 3 bytes.
    for (int i = 1; i <= 5; ++i) {
        // The scope makes one exchange of the calls inside it, which is recorded when the scope
        // ends with the loop body.
        kv4590::TraceScope scope(ring, false);
        ring.sent(Bytes(static_cast<std::size_t>(i), 0x7E), {});
        ring.received(Bytes(kv4590::kTraceBytes + 10, 0x55));
    }
    EXPECT_EQ(ring.lastSeq(), 5u);
    auto all = ring.since(0);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.front().seq, 3u);
    EXPECT_EQ(all.front().sent.size(), 3u);
    EXPECT_EQ(all.back().seq, 5u);
    EXPECT_EQ(all.back().received.size(), kv4590::kTraceBytes);
    EXPECT_TRUE(all.back().truncated);
    // The argument of since() is excluded: after 4 comes only exchange 5, and after 5 nothing.
    EXPECT_EQ(ring.since(4).size(), 1u);
    EXPECT_TRUE(ring.since(5).empty());
    // An exchange that put nothing on the line is not recorded.
    { kv4590::TraceScope scope(ring, false); }
    // The empty scope did not use up a sequence number either.
    EXPECT_EQ(ring.lastSeq(), 5u);
}

TEST(TraceRing, TheDefaultBoundIsTwoThousandExchanges) {
    kv4590::TraceRing ring;
    EXPECT_EQ(ring.capacity(), 2000u);
    // 2100 exchanges are 100 too many, so numbers 1 to 100 are gone and 101 is the oldest left.
    for (int i = 0; i < 2100; ++i) {
        kv4590::TraceScope scope(ring, true);
        ring.sent(Bytes{0x7E, 0x7D}, {});
    }
    EXPECT_EQ(ring.since(0).size(), 2000u);
    EXPECT_EQ(ring.since(0).front().seq, 101u);
}

// --- an independent reader of the saved pcap -------------------------------------------------

std::uint32_t le32(const std::string& b, std::size_t at) {
    // Each char goes through uint8_t first: where char is signed, a byte such as 0xA1 would
    // otherwise widen to a negative number and spoil the higher bits.
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
// IPv4 and UDP fields are in network order, high byte first, unlike the pcap headers read by le32:
// bytes 01 02 give 258.
std::uint16_t be16(const std::string& b, std::size_t at) {
    return std::uint16_t(std::uint8_t(b[at]) << 8 | std::uint8_t(b[at + 1]));
}
std::string ipv4(const std::string& b, std::size_t at) {
    return std::to_string(std::uint8_t(b[at])) + "." + std::to_string(std::uint8_t(b[at + 1])) +
           "." + std::to_string(std::uint8_t(b[at + 2])) + "." +
           std::to_string(std::uint8_t(b[at + 3]));
}

struct Packet {
    std::uint32_t seconds, micros;
    std::string from, to;  // "ip:port"
    Bytes payload;
};

// Reads a raw-IPv4 pcap file, checking every header on the way.
std::vector<Packet> readPcap(const std::string& file) {
    std::vector<Packet> out;
    EXPECT_GE(file.size(), 24u);
    // EXPECT only notes a failure and goes on, so a file too short for its header needs this
    // return before the reads below.
    if (file.size() < 24) return out;
    // This magic number, read low byte first, stands for a little-endian file whose timestamps are
    // in microseconds.
    EXPECT_EQ(le32(file, 0), 0xA1B2C3D4u);
    // Two 16-bit fields read as one number: the major version 2 in the low half, the minor version
    // 4 in the high half.
    EXPECT_EQ(le32(file, 4), 2u | 4u << 16);  // version 2.4
    EXPECT_EQ(le32(file, 16), 65535u);
    EXPECT_EQ(le32(file, 20), 101u);  // raw IPv4
    // The file header takes 24 bytes; from there on come records, each a 16-byte header followed
    // by its packet.
    std::size_t at = 24;
    while (at < file.size()) {
        EXPECT_LE(at + 16, file.size());
        Packet p;
        p.seconds = le32(file, at);
        p.micros = le32(file, at + 4);
        std::uint32_t caplen = le32(file, at + 8), len = le32(file, at + 12);
        // The captured and the original length are equal when the packet was saved whole.
        EXPECT_EQ(caplen, len);
        EXPECT_LT(p.micros, 1000000u);
        at += 16;
        EXPECT_LE(at + caplen, file.size());
        std::string pkt = file.substr(at, caplen);
        at += caplen;
        // Version 4 and a header of five 32-bit words. That is 20 bytes without options, and the
        // fixed offsets below rely on it.
        EXPECT_EQ(std::uint8_t(pkt[0]), 0x45);
        EXPECT_EQ(be16(pkt, 2), caplen);
        EXPECT_EQ(std::uint8_t(pkt[9]), 17);  // UDP
        // Adding up the ten 16-bit words of the header, the checksum among them, and folding the
        // carries back in gives 0xFFFF when the checksum is right.
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < 20; i += 2) sum += be16(pkt, i);
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        EXPECT_EQ(sum, 0xFFFFu) << "IPv4 header checksum";
        EXPECT_EQ(be16(pkt, 24), caplen - 20);  // UDP length
        p.from = ipv4(pkt, 12) + ":" + std::to_string(be16(pkt, 20));
        p.to = ipv4(pkt, 16) + ":" + std::to_string(be16(pkt, 22));
        // The payload follows 20 bytes of IPv4 header and 8 of UDP header.
        p.payload.assign(pkt.begin() + 28, pkt.end());
        out.push_back(std::move(p));
    }
    return out;
}

TEST(TraceExport, PcapOfUdpExchangesReadsBackWithTheRealAddresses) {
    // Replies with a preamble, taken as they came.
    test::SimController c({"--preamble"});
    ASSERT_TRUE(c.client->ReadDeviceVersion());
    ASSERT_TRUE(c.client->ReadPlan({1}));
    auto exchanges = c.client->trace().since(0);
    ASSERT_EQ(exchanges.size(), 3u);
    auto [local, peer] = c.client->trace().endpoints();
    EXPECT_EQ(peer, c.sim.address());
    ASSERT_FALSE(local.empty());
    auto file = kv4590::exportTrace(c.client->trace(), kv4590::TraceFormat::Pcap);
    auto packets = readPcap(file);
    struct Expected {
        Bytes payload;
        bool request;
    };
    // The packets expected in the file, in order: each request, then one packet for each datagram
    // of its reply.
    std::vector<Expected> expected;
    for (const auto& e : exchanges) {
        expected.push_back({e.sent, true});
        std::size_t at = 0;
        // received holds the reply's datagrams one after the other and chunks their lengths, so
        // `at` moves on by one length to cut out the next datagram.
        for (std::size_t k = 0; k < e.chunkCount; ++k) {
            expected.push_back(
                {Bytes(e.received.begin() + at, e.received.begin() + at + e.chunks[k]), false});
            at += e.chunks[k];
        }
    }
    // Three requests, each answered by one datagram that begins 55 55.
    ASSERT_EQ(expected.size(), 6u);
    EXPECT_EQ(expected[1].payload.at(0), 0x55);
    ASSERT_EQ(packets.size(), expected.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].payload, expected[i].payload) << i;
        EXPECT_EQ(packets[i].from, expected[i].request ? local : peer) << i;
        EXPECT_EQ(packets[i].to, expected[i].request ? peer : local) << i;
    }
    // The file splits the time into seconds and microseconds. The ull factor makes the sum 64 bits
    // wide, as a 32-bit product would overflow.
    EXPECT_EQ(packets.front().seconds * 1000000ull + packets.front().micros,
              static_cast<unsigned long long>(exchanges.front().sentAtUs));
}

TEST(TraceExport, CliTraceWritesJsonLinesOfEveryFrameEvenOnFailure) {
    test::Sim sim({"--error-replies"});
    test::TempDir dir;
    auto path = (dir.path() / "run.jsonl").string();
    auto r = test::cli("--udp " + sim.address() + " --trace " + path + " ReadPlan '[1,2]'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "read error\n");
    std::istringstream lines(test::readFile(path));
    std::vector<nlohmann::json> rows;
    // Parsing line by line also proves that each line is a complete JSON value by itself.
    for (std::string line; std::getline(lines, line);) rows.push_back(nlohmann::json::parse(line));
    // The first query is refused, and the operation stops there.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["direction"], "send");
    EXPECT_EQ(rows[0]["operation"], "ReadPlan");
    EXPECT_EQ(rows[0]["items"][0]["address"], "9.2.6.1");
    EXPECT_EQ(rows[1]["outcome"], "error_reply");
    EXPECT_EQ(rows[1]["type"], 0x21);

    // A snapshot command traces its frames too, named after the command.
    test::Sim plain;
    // The trace goes to the same path as before. Rows left over from ReadPlan would fail the check
    // of the operation name, so the file has to be replaced, not added to.
    auto backup = test::cli("--udp " + plain.address() + " --trace " + path + " backup " +
                            (dir.path() / "b.yaml").string());
    EXPECT_EQ(backup.status, 0) << backup.err;
    std::istringstream backupLines(test::readFile(path));
    std::size_t frames = 0;
    for (std::string line; std::getline(backupLines, line); ++frames)
        EXPECT_EQ(nlohmann::json::parse(line)["operation"], "backup");
    // Without this count an empty trace file would pass, as the loop would then check nothing.
    EXPECT_GT(frames, 20u);

    // The name now ends in .jsonl.txt, so only the last extension counts. A bad argument ends with
    // status 2, unlike the 1 of a failed operation.
    auto bad = test::cli("--udp " + sim.address() + " --trace " + path + ".txt ReadPlan '[1]'");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--trace needs a file name ending in .pcap or .jsonl"),
              std::string::npos);
    // The directory `missing` is never made, so the trace file cannot be opened.
    auto nowhere = test::cli("--udp " + sim.address() + " --trace " +
                             (dir.path() / "missing" / "x.pcap").string() + " ReadDeviceVersion");
    EXPECT_EQ(nowhere.status, 1) << "a trace that cannot be written is no success";
    EXPECT_NE(nowhere.err.find("trace "), std::string::npos);
}

// The pages' methods: only new rows travel, a row opens with its fields, the counts cover the
// ring, and a save writes the file the user named (or says why not).
TEST(TraceMethods, RowsAfterASequenceNumberFrameDetailCountsAndSave) {
    test::Sim sim({"--corrupt-crc"});
    test::TempDir dir;
    operation::Operation op{dir.path() / "history.yaml"};
    bridge::App app{bridge::publishTo(op)};
    bridge::MethodTable table;
    bridge::registerMethods(table, op, app);
    auto added = op.Add(test::udpController("sim", sim.address(), 1));
    ASSERT_TRUE(added) << added.error().text;
    const auto id = added->ID;
    // For calls that must succeed; where an error is expected, the test uses table.call directly,
    // as this helper would report it as a failure.
    auto call = [&](const char* name, nlohmann::json args) {
        auto r = table.call(std::string("operation.Operation.") + name, args);
        EXPECT_EQ(r.kind, bridge::CallResult::Kind::Ok) << name << ": " << r.error;
        return r;
    };
    // The operation fails on the damaged replies, yet the rows read next must show what went over
    // the line.
    EXPECT_EQ(table.call("operation.Operation.ReadRunning", {id}).error, "read error");
    auto first = call("TraceRows", {id, 0}).value;
    // The start-up version read and the heartbeat may have gone first: find ReadRunning's rows.
    const nlohmann::json* sent = nullptr;
    // The loop runs to the end, so `sent` is the last matching row. It points into `first`, which
    // has to stay as it is while `sent` is used.
    for (const auto& row : first["rows"])
        if (row["operation"] == "ReadRunning" && row["direction"] == "send") sent = &row;
    ASSERT_TRUE(sent) << first.dump();
    EXPECT_EQ((*sent)["items"][0]["address"], "203.1.0.0");
    EXPECT_EQ((*sent)["items"][0]["name"], "running record");
    // Other exchanges may have failed the same way before, so only a lower bound is certain.
    EXPECT_GE(first["counts"]["crc_error"], 1);
    EXPECT_EQ(first["capacity"], 2000);
    const auto last = first["last"].get<std::int64_t>();
    EXPECT_EQ(first["rows"].back()["seq"], last);
    // An exchange gives a request row and a reply row, so the number of rows is even.
    EXPECT_EQ(first["rows"].size() % 2, 0u);
    // Nothing new: no rows travel.
    auto again = call("TraceRows", {id, last}).value;
    // A heartbeat may have been traced between the two calls, so the test accepts new rows and
    // only demands that no old one comes back.
    for (const auto& row : again["rows"]) EXPECT_GT(row["seq"].get<std::int64_t>(), last);

    // The reply's row number is the one right after its request's.
    auto reply = call("TraceFrame", {id, (*sent)["seq"].get<std::int64_t>() + 1}).value;
    EXPECT_EQ(reply["outcome"], "crc_error");
    EXPECT_EQ(reply["crc_ok"], false);
    EXPECT_NE(reply["crc"], reply["crc_computed"]);
    // A row number not in the ring is no error: the call succeeds and its value is null.
    EXPECT_EQ(call("TraceFrame", {id, last + 100}).value, nullptr);

    auto path = dir.path() / "saved.jsonl";
    auto saved = call("SaveTrace", {id, path.string()}).value;
    EXPECT_GE(saved.get<int>(), 1);
    // The file is searched as plain text, so this also expects JSON written without a blank after
    // the colon.
    EXPECT_NE(test::readFile(path).find("\"operation\":\"ReadRunning\""), std::string::npos);
    EXPECT_EQ(
        table.call("operation.Operation.SaveTrace", {id, (dir.path() / "x.txt").string()}).error,
        "a trace file name ends in .pcap or .jsonl");
    // Only some error text is required here, without fixing its wording.
    EXPECT_NE(
        table.call("operation.Operation.SaveTrace", {id, (dir.path() / "none" / "x.pcap").string()})
            .error,
        "");
    // An unknown controller id gives an empty list of rows, not an error.
    EXPECT_EQ(call("TraceRows", {999, 0}).value["rows"].size(), 0u);
}

}  // namespace
}  // namespace quorvel
