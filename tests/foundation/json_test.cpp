// Parsing documents from outside: nesting refused before anything walks it,
// objects with many members in linear time, member order and lookups intact.
#include "foundation/json.h"
#include "foundation/json_stream.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace zorv;

namespace {

std::string nested(int depth, const std::string &open, const std::string &close, const std::string &inner = "1")
{
    std::string text;
    text.reserve(static_cast<size_t>(depth) * (open.size() + close.size()) + inner.size());
    for (int i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

std::string objectWithMembers(int count, bool sameKey)
{
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        if (i)
            text += ',';
        text += "\"k" + std::to_string(sameKey ? 0 : i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

TEST(JsonParse, NestingDeeperThanTheLimitIsRefusedWithoutWalkingIt)
{
    struct Case
    {
        const char *what;
        std::string text;
        bool refused;
    };
    const Case cases[] = {
        {"200,000 arrays", nested(200000, "[", "]"), true},
        {"200,000 objects", nested(200000, "{\"a\":", "}"), true},
        {"deep and unclosed", std::string(200000, '['), true},
        {"one level too many", nested(kMaxJsonDepth + 1, "[", "]"), true},
        {"at the limit", nested(kMaxJsonDepth, "{\"a\":", "}"), false},
        {"brackets inside a text", "[\"" + std::string(1000, '[') + "\\\"{{{\"]", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const Json doc = parseJson(c.text);
            EXPECT_FALSE(c.refused);
            EXPECT_FALSE(doc.is_null());
        } catch (const EJsonLimit &e) {
            EXPECT_TRUE(c.refused);
            EXPECT_EQ(e.message(), QStringLiteral("JSON nested deeper than 64 levels"));
        }
    }
    // Broken text shallow enough is still reported by the parser.
    EXPECT_THROW(parseJson(std::string("{\"a\":[1,")), Exception);
}

// A list read element by element: every element in order, nothing taken from a
// text that holds no list, the same refusals as a whole parse, and what the
// taker raises passed on as it is.
TEST(JsonParse, AListReadElementByElementTakesEachElementInOrder)
{
    std::vector<Json> taken;
    auto read = [&taken](const std::string &text) {
        taken.clear();
        return parseJsonArray(text.data(), text.size(), [&taken](Json &&e) { taken.push_back(std::move(e)); });
    };
    const std::string list = R"([{"a":[1,{"b":2}]}, 3, "x", [4, [5]], null, {}])";
    EXPECT_TRUE(read(list));
    EXPECT_EQ(Json(taken), parseJson(list));
    EXPECT_TRUE(read("[]"));
    EXPECT_TRUE(taken.empty());
    for (const char *notAList : {R"({"a":[1,2],"b":{"c":3}})", "3", "\"[1]\""}) {
        EXPECT_FALSE(read(notAList)) << notAList;
        EXPECT_TRUE(taken.empty()) << notAList;
    }

    // Elements before a fault have been taken; the fault is the parser's.
    EXPECT_THROW(read(R"([{"a":1},{"b":)"), Exception);
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_THROW(read(""), Exception);
    EXPECT_THROW(read("[" + nested(kMaxJsonDepth, "[", "]") + "]"), EJsonLimit);
    EXPECT_THROW(read(std::string(200000, '[')), EJsonLimit);
    EXPECT_TRUE(read(nested(kMaxJsonDepth, "[", "]")));

    const std::string one = "[1]";
    try {
        parseJsonArray(one.data(), one.size(), [](Json &&) { throw Exception(QStringLiteral("mine")); });
        ADD_FAILURE() << "the taker's error was lost";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("mine"));
    }
    EXPECT_THROW(parseJsonArray(one.data(), one.size(), [](Json &&e) { static_cast<void>(e.at("x")); }),
                 Json::exception);
}

// Before, every member was looked up by walking all earlier ones: a million
// members took hours. Finishing at all is the check; bench/ measures the ratio.
TEST(JsonParse, ObjectsWithAMillionMembersParseInOrder)
{
    const Json doc = parseJson(objectWithMembers(1000000, false));
    ASSERT_EQ(doc.size(), 1000000u);
    EXPECT_EQ(doc.begin().key(), "k0");
    EXPECT_EQ((--doc.end()).key(), "k999999");
    EXPECT_EQ(doc.at("k654321"), 654321);
    EXPECT_FALSE(doc.contains("k1000000"));

    // A repeated member keeps its first place and its last value, as before.
    const Json same = parseJson("{\"b\":0," + objectWithMembers(300000, true).substr(1));
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same.begin().key(), "b");
    EXPECT_EQ(same["k0"], 299999);
}

// The index beside the members must follow every change nlohmann's object API makes;
// nlohmann's own ordered object is the reference.
TEST(JsonParse, ObjectEditsMatchNlohmannsOrderedObject)
{
    Json ours = Json::object();
    nlohmann::ordered_json ref = nlohmann::ordered_json::object();
    const auto same = [&](const char *step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(ours.dump(), ref.dump());
        for (const auto &[key, value] : ref.items()) {
            ASSERT_TRUE(ours.contains(key)) << key;
            EXPECT_EQ(ours[key].dump(), value.dump());
        }
    };
    for (int i = 0; i < 100; ++i) {
        ours["m" + std::to_string(i)] = i;
        ref["m" + std::to_string(i)] = i;
    }
    same("added");
    for (int i = 0; i < 100; i += 3) {
        EXPECT_EQ(ours.erase("m" + std::to_string(i)), ref.erase("m" + std::to_string(i)));
    }
    ours.erase(ours.find("m50"));
    ref.erase(ref.find("m50"));
    same("erased");
    ours.emplace("m0", "back");
    ref.emplace("m0", "back");
    ours.update(Json{{"m1", "updated"}, {"new", true}});
    ref.update(nlohmann::ordered_json{{"m1", "updated"}, {"new", true}});
    same("re-added and updated");

    const Json copy = ours;
    EXPECT_EQ(copy, ours);
    EXPECT_EQ(copy.at("m98"), 98);
    Json moved = std::move(ours);
    EXPECT_EQ(moved, copy);
    EXPECT_NE(moved, (Json{{"m1", "updated"}}));
    EXPECT_EQ(parseJson(jsonToAscii(copy)), copy);
}

} // namespace
