/*
 * Implements the request accessors over the wrapped httplib request, the JSON envelope builders
 * and the pattern router. Router::add, directly or through a Group's prefixed helpers, turns each
 * pattern into literal, any and int segments. Router::match walks the routes in registration order
 * and returns the first that fits, with its captured parameters; param and int_param then read
 * them from Request::params. Every JSON body reader calls refuse_deep_json before parsing, so a
 * body nested too deep is refused however leniently the route reads it.
 */
#include "server/http.h"

#include <httplib.h>

#include <algorithm>

#include "common/text.h"

namespace tillhaven::server {

const std::string& Request::method() const {
    return raw_->method;
}
const std::string& Request::body() const {
    return raw_->body;
}

std::string Request::header(std::string_view name) const {
    // get_header_value takes a C string and the view need not end in a null, so a std::string is
    // built first.
    return raw_->get_header_value(std::string(name).c_str());
}

namespace {

// A query component decoded as a form encodes it: "+" is a space, "%2B" a plus.
std::string form_decode(std::string_view text) {
    std::string s(text);
    // Plus signs become spaces before percent-decoding, so an encoded "%2B" still comes out as a
    // literal plus and is not turned into a space.
    std::replace(s.begin(), s.end(), '+', ' ');
    return httplib::detail::decode_url(s, false);
}

// The first value of a query parameter; nullopt when absent.
std::optional<std::string> query_value(const std::string& target, std::string_view name) {
    // Each '&'-separated pair has its key decoded before the comparison. For "/x?a=1&b&a=2", name
    // "a" gives "1", "b" gives "" (present, so has_query is true) and "c" gives nullopt.
    const size_t q = target.find('?');
    if (q == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(target).substr(q + 1);
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        // Once no '&' is left, rest becomes empty and the loop ends after this last pair.
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const size_t eq = pair.find('=');
        const std::string key = form_decode(pair.substr(0, eq));
        if (key != name) continue;
        return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

}  // namespace

bool Request::has_query(std::string_view name) const {
    return query_value(raw_->target, name).has_value();
}

std::string Request::query(std::string_view name) const {
    return query_value(raw_->target, name).value_or("");
}

const std::string& Request::param(std::string_view name) const {
    for (const auto& [k, v] : params)
        if (k == name) return v;
    // A name the matched pattern did not capture throws std::logic_error rather than HttpError, so
    // it carries no HTTP status.
    throw std::logic_error("route has no parameter " + std::string(name));
}

std::int64_t Request::int_param(std::string_view name) const {
    // Int segments are at most 18 digits, so stoll cannot overflow for them; a <name> parameter
    // that is not digits throws here.
    return std::stoll(param(name));
}

bool Request::is_json() const {
    // Only the text before the first ';' counts: "Application/JSON; charset=utf-8" reads as
    // "application/json".
    std::string ct = to_lower(trim(split(header("Content-Type"), ';')[0]));
    if (ct == "application/json") return true;
    // "application/problem+json" passes here, while "text/json" does not.
    return ct.starts_with("application/") && ct.ends_with("+json");
}

void Request::refuse_deep_json() const {
    if (json_nesting_exceeds(body()))
        throw HttpError(400, strfmt("JSON nested deeper than %d levels", kMaxJsonDepth));
}

Json Request::json() const {
    refuse_deep_json();
    auto v = parse_json(body());
    if (!v) throw HttpError(400, "Failed to decode JSON object");
    return *v;
}

Json Request::json_object() const {
    Json body = json();
    // A body such as "[1,2]" or "5" becomes {}.
    return body.is_object() ? body : Json::object();
}

bool is_blank(const Json& body, const char* key) {
    auto it = body.find(key);
    // Unlike body_number, this treats 0, false and [] as values that were sent.
    return it == body.end() || it->is_null() ||
           (it->is_string() && it->get_ref<const std::string&>().empty());
}

double body_number(const Json& body, const char* key) {
    auto it = body.find(key);
    // Cleared values return before number_value, so an empty text is never converted.
    if (it == body.end() || !truthy(*it)) return 0.0;
    return number_value(*it, key);
}

std::optional<Json> Request::json_if_sent() const {
    // With a non-JSON media type the body is ignored unread, without the depth check.
    if (!is_json()) return std::nullopt;
    // Routes that read a body leniently take a malformed one as absent; one nested too deep is
    // refused instead, so that it cannot pass for an empty request and run with the defaults.
    refuse_deep_json();
    return parse_json(body());
}

std::optional<Json> Request::json_if_parses() const {
    refuse_deep_json();
    return parse_json(body());
}

const httplib::MultipartFormData* Request::file(std::string_view field) const {
    auto it = raw_->files.find(std::string(field));
    // The pointer refers into the httplib request and is valid only while that request lives.
    return it == raw_->files.end() ? nullptr : &it->second;
}

Response json_response(const Json& body, int status) {
    Response r;
    r.status = status;
    r.body = dump_json(body);
    return r;
}

Response ok(const Json& data, int status, const Json& extra) {
    Json body = Json::object();
    body["ok"] = true;
    if (!data.is_null()) body["data"] = data;
    for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
    return json_response(body, status);
}

Response ok_written(size_t reserve, const std::function<void(JsonWriter&)>& write_data) {
    JsonWriter w;
    // The 64 bytes leave room for the envelope keys around the data.
    w.reserve(64 + reserve);
    // write_data must write exactly one value after "data" before end_object closes the envelope.
    w.begin_object().key("ok").value(true).key("data");
    write_data(w);
    w.end_object();
    Response r;
    r.body = w.take();
    return r;
}

Response err(std::string_view message, int status) {
    Json body = Json::object();
    body["ok"] = false;
    body["error"] = std::string(message);
    return json_response(body, status);
}

Router::Group& Router::Group::route(std::string_view method, std::string_view path, Handler h,
                                    unsigned opts) {
    // The prefix is joined as plain text: prefix "/api/accounts" with path "" registers
    // "/api/accounts", and "/<int:id>" registers "/api/accounts/<int:id>".
    r_.add(method, prefix_ + std::string(path), std::move(h), opts);
    return *this;
}
Router::Group& Router::Group::get(std::string_view p, Handler h, unsigned o) {
    return route("GET", p, std::move(h), o);
}
Router::Group& Router::Group::post(std::string_view p, Handler h, unsigned o) {
    return route("POST", p, std::move(h), o);
}
Router::Group& Router::Group::put(std::string_view p, Handler h, unsigned o) {
    return route("PUT", p, std::move(h), o);
}
Router::Group& Router::Group::patch(std::string_view p, Handler h, unsigned o) {
    return route("PATCH", p, std::move(h), o);
}
Router::Group& Router::Group::del(std::string_view p, Handler h, unsigned o) {
    return route("DELETE", p, std::move(h), o);
}

void Router::add(std::string_view method, std::string_view pattern, Handler h, unsigned opts) {
    Route r{std::string(method), {}, std::move(h), opts};
    // The leading '/' is dropped before splitting: "/api/<int:id>" gives Literal "api" and Int
    // "id". A "<>" part is too short to be a parameter and stays literal.
    for (auto& part : split(pattern.substr(1), '/')) {
        if (part.size() > 2 && part.front() == '<' && part.back() == '>') {
            std::string inner = part.substr(1, part.size() - 2);
            if (inner.starts_with("int:"))
                r.segments.push_back({Segment::Int, inner.substr(4)});
            else
                r.segments.push_back({Segment::Any, inner});
        } else {
            r.segments.push_back({Segment::Literal, part});
        }
    }
    routes_.push_back(std::move(r));
}

std::optional<Router::Match> Router::match(std::string_view method, std::string_view path) const {
    // A path that does not start with '/' matches no route.
    if (path.empty() || path.front() != '/') return std::nullopt;
    auto parts = split(path.substr(1), '/');
    // HEAD is answered by the GET route without its body.
    std::string_view want = method == "HEAD" ? std::string_view("GET") : method;
    for (const auto& r : routes_) {
        // The segment counts must be equal, because no segment spans several parts.
        if (r.segments.size() != parts.size()) continue;
        Match m;
        bool fits = true;
        for (size_t i = 0; i < parts.size() && fits; ++i) {
            const auto& seg = r.segments[i];
            switch (seg.kind) {
                case Segment::Literal:
                    fits = parts[i] == seg.text;
                    break;
                case Segment::Any:
                    fits = !parts[i].empty();
                    if (fits) m.params.emplace_back(seg.text, parts[i]);
                    break;
                case Segment::Int:
                    // Digits only, and small enough to be a row id.
                    fits = all_digits(parts[i]) && parts[i].size() <= 18;
                    if (fits) m.params.emplace_back(seg.text, parts[i]);
                    break;
            }
        }
        // The method is checked only after the pattern fits. A path matched by a route of another
        // method goes on to later routes, and no match at all returns nullopt.
        if (!fits || r.method != want) continue;
        // The pointer refers into routes_ and stays valid only while no later add grows the
        // vector.
        m.handler = &r.handler;
        m.options = r.options;
        return m;
    }
    return std::nullopt;
}

}  // namespace tillhaven::server
