// The request forms of the query server's protocol, for both ends: what a client sends, and how
// the server reads it.
//
// A request is one JSON object. A statement request carries the statement text in the member
// "query"; member names are matched without regard to letter case and other members are
// ignored, so a later member (such as statement parameters) joins the field list of
// DecodeRequest without touching the callers. A login request is the first request of a
// connection to a server that checks users: {"user": "...", "password": "..."}. The password
// only ever lives in Secret buffers, which are cleansed when they go.
//
// Stateless functions; safe from any thread.

#ifndef KELVANE_WIRE_REQUEST_H_
#define KELVANE_WIRE_REQUEST_H_

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "value/value.h"
#include "wire/secret.h"

namespace kelvane::wire {

inline constexpr std::string_view kQueryMember = "query";
inline constexpr std::string_view kParamsMember = "params";
inline constexpr std::string_view kUserMember = "user";
inline constexpr std::string_view kPasswordMember = "password";

// A request to run one statement.
struct StatementRequest {
  std::string query;
  // The values of the statement's `?` placeholders, in order (the member "params").
  std::vector<value::Value> params;
};

// A request to sign in.
struct LoginRequest {
  std::string user;
  Secret password;
};

// The request for `statement`: {"query":"<statement>"} and a line feed; with `params`, also
// "params": [...].
std::string EncodeRequest(std::string_view statement, std::span<const value::Value> params = {});

// The login request for `user` and `password`, with its line feed, in a Secret since it holds
// the password.
Secret EncodeLogin(std::string_view user, std::string_view password);

// The parameters that the JSON text `text` gives: null (none) or an array of integers, floats,
// texts, booleans and nulls, numbers written as integers that fit in 64 bits read as integers.
// Fails with "invalid JSON in params" or "params must be an array of values".
Expected<std::vector<value::Value>> DecodeParams(std::string_view text);

// The statement request of `text`, one whole JSON value: the member "query", "" when it is
// missing or null, or the value is null. Fails when the text is not valid JSON, is neither an
// object nor null, or holds a query that is not a string ("cannot read number into field query
// of type string"). "params", when present and not null, must be an array of integers, floats,
// texts, booleans and nulls ("params must be an array of values").
Expected<StatementRequest> DecodeRequest(std::string_view text);

// A connection's first request: a login request when the object holds a member "user" or
// "password" and no member "query", else a statement request exactly as DecodeRequest reads it.
// A login request must hold both members as strings ("a login request needs the text members
// user and password"). The password is read without any copy outside Secret buffers; the caller
// cleanses `text` itself.
using FirstRequest = std::variant<StatementRequest, LoginRequest>;
Expected<FirstRequest> DecodeFirstRequest(std::string_view text);

}  // namespace kelvane::wire

#endif  // KELVANE_WIRE_REQUEST_H_
