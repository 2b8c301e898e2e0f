/*
 * Checks how a server reads the JSON requests of a client, and that what the client's encoders
 * write is read back unchanged. DecodeRequest yields a statement with parameters;
 * DecodeFirstRequest yields either that or a login, as a variant whose choice depends on which
 * members are present. Broken JSON must give the same message through both. The last tests cover
 * Secret and Cleanse, which hold passwords and overwrite them with zeros, a promise the tests
 * check by looking at the old buffer.
 */
#include "wire/request.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvane::wire {
namespace {

// Member names match in any letter case, and of repeated members the last one counts, so query
// followed by QUERY gives "b". Only the outer object is searched: the query inside the array of
// other is ignored. A missing or null query, or null in place of the object, is no error and gives
// an empty statement.
TEST(DecodeRequestTest, ReadsTheQueryMember) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"query":"USE main"})", "USE main"},
      {R"({"Query":"SELECT 1"})", "SELECT 1"},
      {R"({"QUERY":"x"})", "x"},
      {R"({"other":[1,{"query":2}],"query":"x","more":null})", "x"},
      {R"({"query":"a","QUERY":"b"})", "b"},
      {R"({"query":"line\nbreak \u00e9 \"q\""})", "line\nbreak \xc3\xa9 \"q\""},
      {R"({"query":"exit"})", "exit"},
      {R"({})", ""},
      {R"({"query":null})", ""},
      {"null", ""},
  };
  for (const auto& [text, query] : cases) {
    SCOPED_TRACE(text);
    const auto decoded = DecodeRequest(text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(decoded->query, query);
  }
}

// The table mixes valid JSON of the wrong shape with broken JSON. It only asks for some message,
// and the exact wording is fixed for one case after the loop.
TEST(DecodeRequestTest, RefusesWhatIsNotARequest) {
  const std::vector<std::string> cases = {
      "[]",
      R"("USE main")",
      "12",
      "true",
      R"({"query":1})",
      R"({"query":["x"]})",
      R"({"query":"x",})",
      R"({"query" "x"})",
      "nul",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const auto decoded = DecodeRequest(text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_FALSE(decoded.error().message().empty());
  }
  EXPECT_EQ(DecodeRequest(R"({"query":1})").error().message(),
            "cannot read number into field query of type string");
}

TEST(DecodeRequestTest, ReadsParametersOfEveryKind) {
  const auto decoded = DecodeRequest(
      R"({"query":"SELECT params FROM t WHERE a = ?","Params":[1,-2.5,"it's \"q\"",true,null]})");
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->query, "SELECT params FROM t WHERE a = ?");
  // Value equality includes the kind, so 1 has to arrive as an integer and -2.5 as a float. The
  // query text contains the word params itself and must not be taken for the member.
  EXPECT_EQ(decoded->params, (std::vector<value::Value>{value::Value(1), value::Value(-2.5),
                                                        value::Value("it's \"q\""),
                                                        value::Value(true), value::Value::Null()}));
  // A statement that only mentions the word has none.
  EXPECT_TRUE(DecodeRequest(R"({"query":"SELECT params FROM t"})")->params.empty());
  EXPECT_TRUE(DecodeRequest(R"({"query":"x","params":null})")->params.empty());
  // A lone number, a nested array and a nested object get one common message, because a parameter
  // has to be a single plain value.
  for (const char* text : {R"({"query":"x","params":5})", R"({"query":"x","params":[[1]]})",
                           R"({"query":"x","params":[{"a":1}]})"}) {
    EXPECT_EQ(DecodeRequest(text).error().message(), "params must be an array of values") << text;
  }
  // What a client sends reads back the same.
  // Floats stay floats, whole ones and large ones too.
  const std::vector<value::Value> params = {
      value::Value(7),      value::Value("O'Brien; DROP"), value::Value(2.0), value::Value(-0.0),
      value::Value(2.5e18), value::Value(1e300),           value::Value(0.25)};
  // The whole floats 2.0 and 2.5e18 are the point here: read back as integers they would compare
  // unequal to the originals. The pop_back drops the closing newline and leaves the bare object.
  std::string encoded = EncodeRequest("SELECT ?, ?", params);
  encoded.pop_back();
  EXPECT_EQ(DecodeRequest(encoded)->params, params);
}

TEST(EncodeRequestTest, TheServerReadsBackTheStatementAsTyped) {
  for (const std::string& statement :
       {std::string("SELECT * FROM users"), std::string("INSERT INTO t (a) VALUES ('it''s')"),
        std::string("SELECT \"x\" \\ y < 5 & z > 2"), std::string("tab\there\nnew line"),
        std::string("caf\xc3\xa9 \xe2\x80\xa8"), std::string()}) {
    const std::string request = EncodeRequest(statement);
    ASSERT_TRUE(request.ends_with("}\n")) << request;
    // The first newline must be the last character, so line breaks inside a statement have to be
    // escaped. A reader can then take one line as one request.
    EXPECT_EQ(request.find('\n'), request.size() - 1) << request;
    const auto decoded = DecodeRequest(request);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(decoded->query, statement);
  }
}

// The two members may come in any order and letter case, and unknown members are skipped, even one
// that contains a nested query. An empty password is still a login, because it is present and it
// is text.
TEST(DecodeFirstRequestTest, ALoginHoldsUserOrPasswordAndNoQuery) {
  const struct {
    std::string text;
    std::string user;
    std::string password;
  } cases[] = {
      {R"({"user":"ann","password":"s3cret"})", "ann", "s3cret"},
      {R"({"USER":"ann","Password":"x"})", "ann", "x"},
      {R"({"password":"p","user":"b","other":[1,{"query":2}]})", "b", "p"},
      // Escapes of every kind: quotes, backslashes, controls, characters beyond ASCII written
      // plain or as \u escapes (a pair for one beyond the BMP), an unpaired surrogate as U+FFFD.
      {R"({"user":"c","password":"q\"b\\s\/n\n\t\r\b\f"})", "c", "q\"b\\s/n\n\t\r\b\f"},
      {R"({"user":"d","password":"caf\u00e9 é \ud83d\ude00 \ud800x \udc00"})", "d",
       "caf\xc3\xa9 \xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbdx \xef\xbf\xbd"},
      {R"({"user":"e","password":""})", "e", ""},
      // The last of repeated members counts, as for every request.
      {R"({"user":"f","password":"one","password":"two"})", "f", "two"},
      {"  {\n \"user\" : \"g\" ,\n \"password\" : \"h\" \n}  ", "g", "h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = DecodeFirstRequest(c.text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    // get_if returns a null pointer when the variant holds the other kind, so the check after it
    // is what proves that the text was taken for a login.
    auto* login = std::get_if<LoginRequest>(&*decoded);
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->user, c.user);
    EXPECT_EQ(login->password.view(), c.password);
  }
}

// A query member decides the matter: with it, the request is a statement even if user and password
// are there too. An object with none of the three members is a statement with empty text.
TEST(DecodeFirstRequestTest, AnythingElseIsAStatementRequestAsBefore) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"query":"USE main"})", "USE main"},
      {R"({"query":"USE main","user":"ann","password":"x"})", "USE main"},
      {R"({"other":1})", ""},
      {"null", ""},
      // Not valid UTF-8: read as a statement request always read it, repaired.
      {"{\"query\":\"a\xff\"}", "a\xef\xbf\xbd"},
  };
  for (const auto& [text, query] : cases) {
    SCOPED_TRACE(text);
    auto decoded = DecodeFirstRequest(text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    auto* statement = std::get_if<StatementRequest>(&*decoded);
    ASSERT_NE(statement, nullptr);
    EXPECT_EQ(statement->query, query);
  }
}

// One of user and password is enough to make the text a login, and then both must be present as
// strings; null and numbers do not count. All these cases share one message.
TEST(DecodeFirstRequestTest, RefusesBrokenLoginsAndWhatNoRequestIs) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"user":"ann"})", "a login request needs the text members user and password"},
      {R"({"password":"x"})", "a login request needs the text members user and password"},
      {R"({"user":"ann","password":5})",
       "a login request needs the text members user and password"},
      {R"({"user":null,"password":"x"})",
       "a login request needs the text members user and password"},
      {R"({"query":1})", "cannot read number into field query of type string"},
      {"[]", "cannot read array into a record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = DecodeFirstRequest(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), c.error);
  }
  // Broken JSON is refused with the text a statement request gets, wherever it breaks.
  for (const std::string text :
       {R"({"user":"a","password":"x",})", R"({"user":"a","password":"x":"y"})",
        R"({"password":"x" "user":"a"})", R"({"user":"a","password":"x","more":[1,}})",
        R"({"user":"a","password":"x","more":01})", R"({"user":"a","password":"x"} 1)"}) {
    SCOPED_TRACE(text);
    const auto as_first = DecodeFirstRequest(text);
    ASSERT_FALSE(as_first.has_value());
    // Several of these texts break only after a user and a password have been read, so a login may
    // not be accepted before the whole text has been parsed. The expected message is taken from
    // DecodeRequest and not written out, which keeps the two in step.
    EXPECT_EQ(as_first.error().message(), DecodeRequest(text).error().message());
  }
}

// The passwords include control characters, a character beyond the BMP, 1000 letters and no
// letters at all. The line must hold its only newline at the end, as for a statement request.
TEST(EncodeLoginTest, TheServerReadsBackUserAndPasswordExactly) {
  for (const std::string& password :
       {std::string("plain"), std::string("with \"quotes\" and \\ < > & \x01\x1f"),
        std::string("caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\xa8"), std::string(1000, 'p'),
        std::string()}) {
    SCOPED_TRACE(password);
    const Secret line = EncodeLogin("us\"er", password);
    ASSERT_TRUE(line.view().ends_with("}\n"));
    EXPECT_EQ(line.view().find('\n'), line.size() - 1);
    auto decoded = DecodeFirstRequest(line.view());
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    auto* login = std::get_if<LoginRequest>(&*decoded);
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->user, "us\"er");
    EXPECT_EQ(login->password.view(), password);
  }
}

// An append that does not fit is refused as a whole: after "abc" there is room for two more, and
// "def" adds none of its three characters. Single characters then fill the places up to five.
TEST(SecretTest, HoldsNoMoreThanItsCapacityAndForgetsOnClear) {
  Secret secret(5);
  EXPECT_TRUE(secret.Append("abc"));
  EXPECT_FALSE(secret.Append("def"));
  EXPECT_EQ(secret.view(), "abc");
  EXPECT_TRUE(secret.Append('d'));
  EXPECT_TRUE(secret.Append('e'));
  EXPECT_FALSE(secret.Append('f'));
  EXPECT_EQ(secret.view(), "abcde");
  // The pointer is taken before Clear so that the same bytes can be looked at afterwards. This
  // relies on Clear keeping the buffer, which the unchanged capacity of 5 goes with.
  const char* bytes = secret.view().data();
  secret.Clear();
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(secret.capacity(), 5u);
  // The buffer itself now holds zeros.
  EXPECT_EQ(std::string_view(bytes, 5), std::string_view("\0\0\0\0\0", 5));

  Secret moved = Secret::Of("key");
  // Moving hands over the contents and leaves the source with no capacity, so the key is not held
  // in two places.
  Secret taken(std::move(moved));
  EXPECT_EQ(taken.view(), "key");
  EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move): the contract says so
  EXPECT_EQ(moved.capacity(), 0u);
}

TEST(SecretTest, CleanseEmptiesAStringAndZeroesItsWholeBuffer) {
  std::string text(100, 'x');
  // Shrinking to 10 changes the length but leaves old characters in the buffer behind the new end.
  // Cleanse must therefore zero all 100 bytes and not just the 10 that size() reports.
  text.resize(10);
  const char* bytes = text.data();
  Cleanse(&text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(std::string_view(bytes, 100), std::string(100, '\0'));
}

}  // namespace
}  // namespace kelvane::wire
