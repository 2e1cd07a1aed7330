/*
 * Tests checkSessionDocument, the check that a login session document must pass. The shape
 * zorv-server sends passes, and so do numbers given as text. Every other shape raises an error
 * whose text is a fixed prefix, then the member at fault with its reason, then a full stop. Each
 * case changes one member of a good document, so each message must name exactly the member that
 * was changed.
 */
#include "core/session_document.h"
#include "core/test_login_support.h"

#include <gtest/gtest.h>

using namespace zorv;

namespace {

Json goodDocument()
{
    return test::sessionDocument(7, Json::array({{{"id", 7}, {"role", "US"}, {"name", "E"}}}));
}

TEST(SessionDocument, TheShapeOfZorvServerAndTextNumbersPass)
{
    EXPECT_NO_THROW(checkSessionDocument(goodDocument()));
    Json text = goodDocument();
    // CurrEntidade and the entity ids may come as decimal text such as "7"; an extra Dics object
    // is allowed.
    text["CurrEntidade"] = "7";
    text["entidades"][0]["id"] = "7";
    text["Dics"] = Json::object();
    EXPECT_NO_THROW(checkSessionDocument(text));
    // No current entity and no entities have messages of their own at login.
    Json none = goodDocument();
    // A current entity of 0 is accepted here, while an entity id of 0 inside entidades is refused
    // below.
    none["CurrEntidade"] = 0;
    none["entidades"] = Json::array();
    EXPECT_NO_THROW(checkSessionDocument(none));
}

TEST(SessionDocument, AnythingElseIsRefusedNamingTheMember)
{
    // with replaces one member of a good document and without erases it, so each case differs from
    // a passing document by one member.
    const auto with = [](const char *member, const Json &value) {
        Json doc = goodDocument();
        doc[member] = value;
        return doc;
    };
    const auto without = [](const char *member) {
        Json doc = goodDocument();
        doc.erase(member);
        return doc;
    };
    // Ids must be whole, non-negative and in range: 1e300, -3, "7x", a value above the signed
    // 64-bit maximum and 2.5 in f.id are all refused.
    const struct
    {
        Json doc;
        const char *what;
    } cases[] = {
        {Json::array(), "a resposta não é um objecto"},
        {Json("ok"), "a resposta não é um objecto"},
        {Json(), "a resposta não é um objecto"},
        {with("CurrEntidade", 1e300), "\"CurrEntidade\" não é um identificador válido"},
        {with("CurrEntidade", -3), "\"CurrEntidade\" não é um identificador válido"},
        {with("CurrEntidade", "7x"), "\"CurrEntidade\" não é um identificador válido"},
        {with("CurrEntidade", Json::parse("18446744073709551615")), "\"CurrEntidade\" não é um identificador válido"},
        {without("entidades"), "\"entidades\" não é uma lista"},
        {with("entidades", Json::object()), "\"entidades\" não é uma lista"},
        {with("entidades", Json::array({7})), "\"entidades\"[0] não é um objecto"},
        {with("entidades", Json::array({{{"id", 0}}})), "\"entidades\"[0] não tem um \"id\" válido"},
        {with("entidades", Json::array({{{"id", 7}, {"name", Json::array()}}})),
         "\"entidades\"[0] tem \"name\" ou \"role\" que não são texto"},
        {without("Tables"), "\"Tables\" não é um objecto"},
        {with("Tables", Json::array()), "\"Tables\" não é um objecto"},
        {with("Tables", {{"GrupoCampos", Json::array()}}), "\"Tables\".\"CustomField\" não é uma lista de objectos"},
        {with("Tables", {{"GrupoCampos", Json::array({1})}, {"CustomField", Json::array()}}),
         "\"Tables\".\"GrupoCampos\" não é uma lista de objectos"},
        {with("f", Json::array()), "\"f\" não é um objecto"},
        {with("f", {{"id", 2.5}}), "\"f\".\"id\" não é um identificador válido"},
        {with("flags", true), "\"flags\" não é um objecto"},
        {with("Dics", Json::array()), "\"Dics\" não é um objecto"},
    };
    for (const auto &c : cases) {
        // The full message is compared, and the failing document is printed so the broken case can
        // be found.
        EXPECT_EQ(test::errorOf([&] { checkSessionDocument(c.doc); }),
                  QStringLiteral("O servidor enviou uma sessão inválida: ") + QString::fromUtf8(c.what) +
                      QLatin1Char('.'))
            << c.doc.dump();
    }
}

} // namespace
