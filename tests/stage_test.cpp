// Stages and the stage status, control, priority and emergency tables: converters, and the
// frames the operations exchange with a scripted controller and with the simulator.
#include "signal/2017/kv4590/stage.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "signal/2017/kv4590/udp_client.hpp"
#include "support/peer.hpp"
#include "support/support.hpp"

using namespace quorvel;
using signal::Stage;
using signal::StageControl;
using signal::StageExigence;
using signal::StagePriority;
using signal::StageStatus;
using test::dataItem;
using Items = std::vector<framex::FrameData>;
using Strings = std::vector<std::string>;

using test::clientOf;

namespace {

// The addresses of the items, in order.
Strings addresses(const Items& items) {
    return test::addressesOf(items);
}

// A peer answering every request with the given frame type and items.
test::Peer::Answer answering(std::uint8_t type, Items items) {
    // The type and items are captured by value because the peer calls this long after answering()
    // has returned. Starting from a copy of the request keeps its remaining frame fields, so the
    // reply fits the question.
    return [type, items](const framex::FrameModel& req) -> std::optional<bytex::Bytes> {
        auto r = req;
        r.FrameType = type;
        r.Data = items;
        return r.ToByte();
    };
}

// Spells out a phase set. The last of its 8 bytes holds phases 1 to 8 and the first holds 57 to
// 64, lowest bit first: {0, 0, 0, 0, 0, 0, 0, 0x05} has bits 0 and 2 set and means phases 1 and 3.
bytex::Bytes mask(std::initializer_list<std::uint8_t> bytes) {
    return bytes;
}

}  // namespace

TEST(StageItems, PhaseSetsReadBack) {
    auto stages = kv4590::stagesFromItems({
        dataItem(6, 2, 2, 1, mask({0x80, 0, 0, 0, 0, 0, 0, 0x05})),
        dataItem(6, 2, 2, 2, bytex::Bytes(8, 0)),  // no phases: not listed
        dataItem(6, 2, 2, 3, mask({0, 0, 0, 0, 0, 0, 0x01, 0x00, 0xAA})),
    });
    ASSERT_TRUE(stages);
    // Phases come out from high to low: 0x80 in the first byte is phase 64, and 0x05 in the last
    // gives 3 and 1. In the third item 0x01 in the seventh byte is phase 9, and the ninth byte,
    // 0xAA, is ignored.
    EXPECT_EQ(*stages, (std::vector<Stage>{{1, {64, 3, 1}}, {3, {9}}}));
    // A phase set shorter than 8 bytes is malformed.
    EXPECT_EQ(kv4590::stagesFromItems({dataItem(6, 2, 2, 1, mask({0, 0, 0, 0, 0, 0, 1}))}),
              std::nullopt);
}

// The listed stages come first in their given order, followed by fillers for the numbers from 1 to
// 4 that are missing. Five listed stages need none, and an empty list gives four fillers.
TEST(StageItems, WritesFillUpToFourStages) {
    struct Case {
        std::vector<Stage> stages;
        Strings addresses;
    };
    const Case cases[] = {
        {{{1, {1, 3}}, {2, {2}}}, {"6.2.2.1", "6.2.2.2", "6.2.2.3", "6.2.2.4"}},
        // Fillers for exactly the stages not listed: stage 3 keeps what was sent.
        {{{1, {1}}, {3, {2}}}, {"6.2.2.1", "6.2.2.3", "6.2.2.2", "6.2.2.4"}},
        {{{4, {1}}}, {"6.2.2.4", "6.2.2.1", "6.2.2.2", "6.2.2.3"}},
        {{}, {"6.2.2.1", "6.2.2.2", "6.2.2.3", "6.2.2.4"}},
        {{{1, {1}}, {2, {1}}, {3, {1}}, {4, {1}}, {5, {1}}},
         {"6.2.2.1", "6.2.2.2", "6.2.2.3", "6.2.2.4", "6.2.2.5"}},
    };
    for (const auto& c : cases) EXPECT_EQ(addresses(kv4590::stageItems(c.stages)), c.addresses);

    // Stages 1 and 3 are listed, so the third item is the filler for stage 2. Its 8 zero bytes
    // mean no phases: a write clears each of the first four stages it does not list.
    auto items = kv4590::stageItems({{1, {1, 3}}, {3, {64}}});
    EXPECT_EQ(items[0].ItemValue, mask({0, 0, 0, 0, 0, 0, 0, 0x05}));
    EXPECT_EQ(items[1].ItemValue, mask({0x80, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(items[2].ItemValue, bytex::Bytes(8, 0));
}

TEST(StageItems, GroupedQueries) {
    // Two addresses with element 0 lead, then three follow for each stage, which makes 2 + 3 × 2 =
    // 8. An empty list is asked as if it held the single number 0, so the leading two appear twice
    // there.
    EXPECT_EQ(addresses(kv4590::stageControlQuery({1, 2})),
              (Strings{"6.4.3.0", "6.4.4.0", "6.4.3.1", "6.4.4.1", "6.4.2.1", "6.4.3.2", "6.4.4.2",
                       "6.4.2.2"}));
    EXPECT_EQ(addresses(kv4590::stageControlQuery({})),
              (Strings{"6.4.3.0", "6.4.4.0", "6.4.3.0", "6.4.4.0", "6.4.2.0"}));
    EXPECT_EQ(addresses(kv4590::stageStatusQuery({})), (Strings{"6.3.0.0"}));
    // The status, priority and emergency queries need one address per number, with attribute 0
    // standing for the whole record.
    EXPECT_EQ(addresses(kv4590::stageStatusQuery({1, 2})), (Strings{"6.3.0.1", "6.3.0.2"}));
    EXPECT_EQ(addresses(kv4590::priorityQuery({3})), (Strings{"8.2.0.3"}));
    EXPECT_EQ(addresses(kv4590::priorityQuery({})), (Strings{"8.2.0.0"}));
    EXPECT_EQ(addresses(kv4590::exigenceQuery({1, 2})), (Strings{"8.5.0.1", "8.5.0.2"}));
    EXPECT_EQ(addresses(kv4590::exigenceQuery({})), (Strings{"8.5.0.0"}));
}

TEST(StageItems, GroupedRepliesByElement) {
    // The last number of an address picks the record and the third picks the field: 2 is the
    // status, 3 the run time and 4 the remainder. Items of different stages may be mixed, and 0x00
    // 0x1E is read high byte first as 30.
    auto status = kv4590::stageStatusFromItems({
        dataItem(6, 3, 2, 1, {32}), dataItem(6, 3, 3, 1, {0x00, 0x1E}), dataItem(6, 3, 2, 2, {16}),
        dataItem(6, 3, 4, 1, {0xFF, 0xFF}),        // signed: -1
        dataItem(6, 3, 4, 2, {0xFF, 0xFF, 0xFF}),  // three bytes never negative
        dataItem(6, 3, 9, 5, {1}),              // unknown attribute: a record with only its number
        dataItem(6, 3, 3, 2, {1, 2, 3, 4, 5}),  // a length the number reading does not take: 0
    });
    ASSERT_TRUE(status);
    EXPECT_EQ(*status,
              (std::vector<StageStatus>{{1, 32, 30, -1}, {2, 16, 0, 16777215}, {5, 0, 0, 0}}));
    // An item without any value byte spoils the whole reply, whereas a value of odd length above
    // only leaves its field at 0.
    EXPECT_EQ(kv4590::stageStatusFromItems({dataItem(6, 3, 2, 1)}), std::nullopt);

    auto control =
        kv4590::stageControlFromItems({dataItem(6, 4, 3, 1, {1}), dataItem(6, 4, 4, 1, {0}),
                                       dataItem(6, 4, 2, 1, {1}), dataItem(6, 4, 2, 1, {0})});
    ASSERT_TRUE(control);
    EXPECT_EQ(*control,
              (std::vector<StageControl>{{1, 0, 1, 0}}));  // a repeated attribute overwrites

    auto priority = kv4590::priorityFromItems(
        {dataItem(8, 2, 2, 1, {3}), dataItem(8, 2, 3, 1, {2}), dataItem(8, 2, 4, 1, {1})});
    ASSERT_TRUE(priority);
    EXPECT_EQ(*priority, (std::vector<StagePriority>{{1, 3, 2, 1}}));
    // Items may come in any order, and the field whose attribute is absent, here the third, stays
    // 0.
    auto exigence =
        kv4590::exigenceFromItems({dataItem(8, 5, 4, 2, {1}), dataItem(8, 5, 2, 2, {4})});
    ASSERT_TRUE(exigence);
    EXPECT_EQ(*exigence, (std::vector<StageExigence>{{2, 4, 0, 1}}));
    EXPECT_EQ(kv4590::exigenceFromItems({dataItem(8, 5, 3, 2)}), std::nullopt);
}

TEST(StageItems, GroupedWritesThreeItemsPerRecord) {
    auto control = kv4590::stageControlItems({{2, 1, 0, 1}});
    EXPECT_EQ(addresses(control), (Strings{"6.4.2.2", "6.4.3.2", "6.4.4.2"}));
    EXPECT_EQ(control[0].ItemValue, bytex::Bytes{1});
    EXPECT_EQ(control[1].ItemValue, bytex::Bytes{0});
    // The priority table is written on the attributes it is read from.
    auto priority = kv4590::priorityItems({{1, 3, 2, 0x101}});
    EXPECT_EQ(addresses(priority), (Strings{"8.2.2.1", "8.2.3.1", "8.2.4.1"}));
    // One byte is sent for each value, so 0x101 is cut to its low byte and reads back as 1, as the
    // next check shows.
    EXPECT_EQ(priority[2].ItemValue, bytex::Bytes{1});
    EXPECT_EQ(kv4590::priorityFromItems(priority), (std::vector<StagePriority>{{1, 3, 2, 1}}));
    // The items go record by record, so two records give six items and the record number changes
    // after every third.
    auto exigence = kv4590::exigenceItems({{4, 1, 2, 3}, {5, 0, 0, 0}});
    EXPECT_EQ(addresses(exigence),
              (Strings{"8.5.2.4", "8.5.3.4", "8.5.4.4", "8.5.2.5", "8.5.3.5", "8.5.4.5"}));
}

TEST(StageRecords, RoundTripThroughJson) {
    Stage s{1, {3, 1}};
    nlohmann::json j = s;
    EXPECT_EQ(j.dump(), R"({"no":1,"phase":[3,1]})");
    EXPECT_EQ(j.get<Stage>(), s);
    // A stage without phases is written as null and not as an empty list, so a reader of this JSON
    // must accept null.
    EXPECT_EQ(nlohmann::json(Stage{2, {}}).dump(), R"({"no":2,"phase":null})");
    // The four values differ, so two swapped fields would show. The JSON library sorts keys by
    // name, which is why remainder stands before run_time.
    EXPECT_EQ(nlohmann::json(StageStatus{1, 32, 5, 7}).dump(),
              R"({"no":1,"remainder":7,"run_time":5,"status":32})");
    EXPECT_EQ(nlohmann::json(StageControl{1, 1, 0, 1}).get<StageControl>(),
              (StageControl{1, 1, 0, 1}));
    EXPECT_EQ(nlohmann::json(StagePriority{1, 2, 3, 4}).dump(),
              R"({"no":1,"priority":3,"shield":4,"stage_no":2})");
    EXPECT_EQ(nlohmann::json(StageExigence{1, 2, 3, 4}).get<StageExigence>(),
              (StageExigence{1, 2, 3, 4}));
}

TEST(StageExchange, ReadsAndWritesOneStageAFrame) {
    test::Objects store;
    // The store maps addresses to values. 0x03 is phases 1 and 2 and 0x0C is phases 3 and 4;
    // stages 2 and 4 are all zero and so must be missing from the result.
    store.values = {{"6.2.2.1", mask({0, 0, 0, 0, 0, 0, 0, 0x03})},
                    {"6.2.2.2", bytex::Bytes(8, 0)},
                    {"6.2.2.3", mask({0, 0, 0, 0, 0, 0, 0, 0x0C})},
                    {"6.2.2.4", bytex::Bytes(8, 0)},
                    {"6.1.0.0", {4}}};
    test::Peer peer(store.answer());
    auto client = clientOf(peer.address());

    EXPECT_EQ(*client->ReadPhaseStageNum(), 4);
    auto stages = client->ReadPhaseStage({1, 2, 3, 4});
    ASSERT_TRUE(stages) << stages.error().text;
    EXPECT_EQ(*stages, (std::vector<Stage>{{1, {2, 1}}, {3, {4, 3}}}));
    // Each entry is one frame, so one count query and four stage queries make five requests,
    // although the stages were asked for in a single call.
    EXPECT_EQ(test::addressesOf(peer.requests()),
              (Strings{"6.1.0.0", "6.2.2.1", "6.2.2.2", "6.2.2.3", "6.2.2.4"}));

    ASSERT_TRUE(client->WritePhaseStage({{1, {5}}, {2, {6, 7}}}));
    // Stage 3 held phases 3 and 4 before, but the write listed only stages 1 and 2, so its filler
    // cleared it. Phases written as {6, 7} come back as {7, 6}.
    EXPECT_EQ(*client->ReadPhaseStage({1, 2, 3, 4}), (std::vector<Stage>{{1, {5}}, {2, {7, 6}}}));
    auto sent = test::addressesOf(peer.requests());
    // The first five requests were the reads above, so the write's four frames are at positions 5
    // to 8. They include the two fillers.
    EXPECT_EQ(Strings(sent.begin() + 5, sent.begin() + 9),
              (Strings{"6.2.2.1", "6.2.2.2", "6.2.2.3", "6.2.2.4"}));

    auto before = peer.requests().size();
    // An empty list of stages succeeds at once with an empty result and sends nothing, unlike the
    // grouped tables, where an empty list asks for element 0.
    EXPECT_EQ(*client->ReadPhaseStage({}), std::vector<Stage>{});
    EXPECT_EQ(peer.requests().size(), before);
}

TEST(StageExchange, FailureStopsAndKeepsWhatWasWritten) {
    test::Objects store;
    store.refuseAt("6.2.2.2");
    test::Peer peer(store.answer());
    auto client = clientOf(peer.address());

    auto w = client->WritePhaseStage({{1, {1}}, {2, {2}}, {3, {3}}});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text, "write error");
    // Stage 1 was accepted and stage 2 refused. Neither stage 3 nor the filler for stage 4 was
    // sent.
    EXPECT_EQ(peer.requests().size(), 2u);
    // There is no rollback: a failed write leaves the stages before the refused one changed, and
    // the caller has to allow for that.
    EXPECT_EQ(store.at("6.2.2.1"), mask({0, 0, 0, 0, 0, 0, 0, 0x01}));

    store.put("6.2.2.1", bytex::Bytes(8, 0xFF));
    auto r = client->ReadPhaseStage({1, 2, 3});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "read error");
    EXPECT_EQ(peer.requests().size(), 4u);  // stops at the refused one
}

TEST(StageExchange, GroupedTablesTravelInOneFrame) {
    test::Peer peer(answering(framex::kQueryReply,
                              {dataItem(6, 3, 2, 1, {32}), dataItem(6, 3, 3, 1, {0x00, 0x1E}),
                               dataItem(6, 3, 2, 2, {16})}));
    auto client = clientOf(peer.address());
    auto status = client->ReadPhaseStageStatus({1, 2});
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (std::vector<StageStatus>{{1, 32, 30, 0}, {2, 16, 0, 0}}));
    // Both addresses stand in one text because they travelled in one frame.
    EXPECT_EQ(test::addressesOf(peer.requests()), (Strings{"6.3.0.1 6.3.0.2"}));

    // The peer gives the same status items whatever it is asked, so from here on only the requests
    // matter and not the values returned.
    ASSERT_TRUE(client->ReadPhaseStageControl({1, 2}));
    ASSERT_TRUE(client->WriteExigenceConfig({}));
    ASSERT_TRUE(client->WritePriorityConfig({{1, 2, 3, 0}}));
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].Data.size(), 8u);
    EXPECT_EQ(requests[2].FrameType, framex::kSet);
    EXPECT_TRUE(requests[2].Data.empty());  // an empty list is still sent, as a frame without items
    EXPECT_EQ(test::addressesOf({requests[3]}), (Strings{"8.2.2.1 8.2.3.1 8.2.4.1"}));
}

TEST(StageExchange, GroupedErrors) {
    test::Peer refused(answering(framex::kSetError, {}));
    auto client = clientOf(refused.address());
    // Each direction fails only on its own error type: a write on the set error, a read on the
    // query error. The same replies are therefore accepted by the opposite operations.
    EXPECT_EQ(client->WritePhaseStageControl({{1, 1, 1, 1}}).error().text, "write error");
    // 0x41 is no query error reply: the read takes it.
    EXPECT_TRUE(client->ReadPriorityConfig({1}));

    test::Peer queryError(answering(framex::kQueryError, {}));
    auto qclient = clientOf(queryError.address());
    EXPECT_EQ(qclient->ReadExigenceConfig({}).error().text, "read error");
    EXPECT_EQ(qclient->ReadPhaseStageNum().error().text, "read error");
    EXPECT_TRUE(qclient->WritePriorityConfig({}));

    // A count reply without its byte, and a table too long for one frame (255 items at most).
    test::Peer empty(answering(framex::kQueryReply, {dataItem(6, 1, 0, 0)}));
    auto eclient = clientOf(empty.address());
    EXPECT_EQ(eclient->ReadPhaseStageNum().error().text, "read error");
    // Three items per record make 86 × 3 = 258, over the 255 a frame can hold. The 256 numbers
    // below need one address each and also exceed it.
    std::vector<StageControl> many(86);
    EXPECT_EQ(eclient->WritePhaseStageControl(many).error().text, "write error");
    std::vector<std::int64_t> numbers(256, 1);
    EXPECT_EQ(eclient->ReadPhaseStageStatus(numbers).error().text, "read error");
    // Only the count query arrived: both oversized calls failed before anything was sent, with the
    // same texts as a refusal by the controller.
    EXPECT_EQ(empty.requests().size(), 1u);
    // 85 × 3 = 255 fills the frame exactly and goes through.
    many.resize(85);
    EXPECT_TRUE(eclient->WritePhaseStageControl(many));
}

TEST(StageSim, TablesRoundTrip) {
    // Port 0 lets the system choose a free port, and address() then gives the real one.
    test::Sim sim({"--udp", "127.0.0.1:0"});
    auto client = clientOf(sim.address());
    EXPECT_EQ(*client->ReadPhaseStageNum(), 4);
    EXPECT_EQ(*client->ReadPhaseStage({1, 2, 3, 4}),
              (std::vector<Stage>{{1, {2, 1}}, {2, {1}}, {3, {4, 3}}, {4, {3}}}));

    ASSERT_TRUE(client->WritePhaseStage({{1, {1, 2, 3}}, {2, {4}}}));
    EXPECT_EQ(*client->ReadPhaseStage({1, 2, 3, 4}),
              (std::vector<Stage>{{1, {3, 2, 1}}, {2, {4}}}));

    auto status = client->ReadPhaseStageStatus({1, 2});
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(status->size(), 2u);

    // The priority table reads back what was written: the same attributes both ways.
    ASSERT_TRUE(client->WritePriorityConfig({{1, 4, 3, 1}}));
    EXPECT_EQ(*client->ReadPriorityConfig({1}), (std::vector<StagePriority>{{1, 4, 3, 1}}));
    ASSERT_TRUE(client->WriteExigenceConfig({{2, 2, 5, 1}}));
    EXPECT_EQ(*client->ReadExigenceConfig({2}), (std::vector<StageExigence>{{2, 2, 5, 1}}));
    ASSERT_TRUE(client->WritePhaseStageControl({{3, 1, 0, 1}}));
    // The query also asks for addresses with element 0, so the reply may hold further records. The
    // test therefore looks for the written one instead of comparing the whole list.
    auto control = client->ReadPhaseStageControl({3});
    ASSERT_TRUE(control);
    EXPECT_NE(std::find(control->begin(), control->end(), StageControl{3, 1, 0, 1}),
              control->end());
}

TEST(StageSim, RefusedStageStopsTheWrite) {
    test::Sim sim({"--udp", "127.0.0.1:0", "--refuse", "6.2.2.2"});
    auto client = clientOf(sim.address());
    auto w = client->WritePhaseStage({{1, {5}}, {2, {6}}, {3, {7}}});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text, "write error");
    // Stage 2 is left out of this read because the simulator refuses it for queries too, as the
    // last check shows; one refused stage fails the entire read.
    EXPECT_EQ(*client->ReadPhaseStage({1, 3}),
              (std::vector<Stage>{{1, {5}}, {3, {4, 3}}}));  // stage 3 untouched
    EXPECT_EQ(client->ReadPhaseStage({1, 2}).error().text, "read error");
}
