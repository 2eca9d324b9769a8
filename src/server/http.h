#pragma once
// The request and response values that route handlers see, the envelope, and the router.
// Handlers are plain functions from a request and the request's database session to a response.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/json_writer.h"
#include "core/database/session.h"

namespace httplib {
struct Request;
struct MultipartFormData;
}  // namespace httplib

namespace tillhaven::server {

// An error of the HTTP layer itself (malformed body, not found): answered with its status.
class HttpError : public std::runtime_error {
  public:
    HttpError(int status, const std::string& description)
        : std::runtime_error(description), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

// A member of a request body that says nothing: absent, null or the empty text.
bool is_blank(const Json& body, const char* key);
// A number member of a request body: 0 when absent or cleared (null, false, 0, the empty text, an
// empty list or object); a value that does not read as a number throws, which the frame answers
// as an unexpected failure with nothing stored.
double body_number(const Json& body, const char* key);

class Request {
  public:
    Request(const httplib::Request& raw, std::string path) : raw_(&raw), path_(std::move(path)) {}

    const std::string& method() const;
    const std::string& path() const { return path_; }
    // A header by case-insensitive name; empty when absent.
    std::string header(std::string_view name) const;
    bool has_query(std::string_view name) const;
    // The first value of a query parameter; empty when absent.
    std::string query(std::string_view name) const;
    const std::string& body() const;

    // A path parameter captured by the route pattern (<name> or <int:name>).
    const std::string& param(std::string_view name) const;
    std::int64_t int_param(std::string_view name) const;

    // The media type is JSON: application/json or application/...+json, parameters allowed.
    bool is_json() const;
    // The body parsed as JSON; a body that does not parse, or nests deeper than kMaxJsonDepth, is
    // an HttpError 400.
    Json json() const;
    // json(), with a body that parses to anything but an object read as an empty object: routes
    // whose keys are all optional then refuse or default each key by its own rule.
    Json json_object() const;
    // The body as JSON when the media type is JSON and it parses; otherwise nullopt. A body nested
    // deeper than kMaxJsonDepth is an HttpError 400 here too.
    std::optional<Json> json_if_sent() const;
    // The body as JSON whatever its media type, or nullopt when it does not parse; the same
    // nesting refusal.
    std::optional<Json> json_if_parses() const;

    // An uploaded file of a multipart form, or nullptr.
    const httplib::MultipartFormData* file(std::string_view field) const;

    std::vector<std::pair<std::string, std::string>> params;

  private:
    void refuse_deep_json() const;

    const httplib::Request* raw_;
    std::string path_;
};

struct Response {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

// A plain JSON answer (not the envelope).
Response json_response(const Json& body, int status = 200);

// The success envelope: {"ok": true, "data": ...}. A null data value leaves "data" out; extra
// keys are added at the top level and may replace "ok" or "data".
Response ok(const Json& data = nullptr, int status = 200, const Json& extra = Json::object());
// The success envelope with its data written as text by `write_data` (one value): for answers of
// thousands of records, which cost several times more built as a document first. `reserve` is
// the expected size of the text.
Response ok_written(size_t reserve, const std::function<void(JsonWriter&)>& write_data);
// The error envelope: {"ok": false, "error": message}.
Response err(std::string_view message, int status = 400);

using Handler = std::function<Response(const Request&, db::Session&)>;

enum RouteOption : unsigned {
    kNone = 0,
    kRequireJson = 1,
    kExclusive = 2,  // runs alone: every other request waits (restores replace the database)
    kUnmetered = 4,  // cheap and bounded: answered outside the worker slots and the database gate
};

class Router {
  public:
    struct Match {
        const Handler* handler = nullptr;
        unsigned options = 0;
        std::vector<std::pair<std::string, std::string>> params;
    };

    // Routes under one URL prefix.
    class Group {
      public:
        Group(Router& r, std::string prefix) : r_(r), prefix_(std::move(prefix)) {}
        Group& get(std::string_view path, Handler h, unsigned opts = kNone);
        Group& post(std::string_view path, Handler h, unsigned opts = kNone);
        Group& put(std::string_view path, Handler h, unsigned opts = kNone);
        Group& patch(std::string_view path, Handler h, unsigned opts = kNone);
        Group& del(std::string_view path, Handler h, unsigned opts = kNone);
        Group& route(std::string_view method, std::string_view path, Handler h,
                     unsigned opts = kNone);

      private:
        Router& r_;
        std::string prefix_;
    };

    Group group(std::string prefix) { return Group(*this, std::move(prefix)); }

    // Patterns are literal segments, <name> (any non-empty segment) and <int:name> (digits only).
    void add(std::string_view method, std::string_view pattern, Handler h, unsigned opts = kNone);

    // The first route whose pattern and method match.
    std::optional<Match> match(std::string_view method, std::string_view path) const;

    size_t size() const { return routes_.size(); }

  private:
    struct Segment {
        enum Kind { Literal, Any, Int } kind;
        std::string text;  // literal text or parameter name
    };
    struct Route {
        std::string method;
        std::vector<Segment> segments;
        Handler handler;
        unsigned options;
    };
    std::vector<Route> routes_;
};

}  // namespace tillhaven::server
