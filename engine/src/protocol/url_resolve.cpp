// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/playlist.h"

#include "text_util.h"

namespace koriva::protocol {
namespace {

// The five parts of an address, each either absent or present (and maybe
// empty): "a?" has an empty query, "a" has none. The difference matters
// when resolving.
struct UrlParts {
    // All views point into the text given to split_url, so that text must outlive the parts.
    std::string_view scheme;
    std::string_view authority;
    std::string_view path;
    std::string_view query;
    bool has_scheme = false;
    bool has_authority = false;
    bool has_query = false;
};

bool is_scheme_char(char c)
{
    return detail::is_alpha(c) || detail::is_digit(c) || c == '+' || c == '-' || c == '.';
}

UrlParts split_url(std::string_view s)
{
    UrlParts parts;
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), ended by ':'.
    if (!s.empty() && detail::is_alpha(s.front())) {
        std::size_t i = 1;
        while (i < s.size() && is_scheme_char(s[i]))
            ++i;
        // The colon counts only when scheme characters alone lead up to it: in "a/b:c" the slash
        // stops the scan, and the whole text stays a path.
        if (i < s.size() && s[i] == ':') {
            parts.scheme = s.substr(0, i);
            parts.has_scheme = true;
            s.remove_prefix(i + 1);
        }
    }
    // Cut before the query is looked for, or the '?' in "a#b?c" would start one.
    const std::size_t hash = s.find('#');
    if (hash != std::string_view::npos)
        s = s.substr(0, hash);
    if (s.starts_with("//")) {
        s.remove_prefix(2);
        // A query may follow the authority directly: "//h?x" has authority "h", an empty path and
        // query "x".
        const std::size_t end = s.find_first_of("/?");
        parts.authority = s.substr(0, end);
        parts.has_authority = true;
        s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    }
    // The first '?' splits; later ones belong to the query, so "a?b?c" has query "b?c".
    const std::size_t question = s.find('?');
    parts.path = s.substr(0, question);
    if (question != std::string_view::npos) {
        parts.query = s.substr(question + 1);
        parts.has_query = true;
    }
    return parts;
}

// The dot-segment removal of RFC 3986, 5.2.4.
std::string remove_dot_segments(std::string_view input)
{
    std::string output;
    output.reserve(input.size());
    // Takes the last segment and its slash off the output: "/a/b" becomes "/a". With no slash left
    // the output becomes empty, so surplus ".." segments cannot climb above the root.
    auto drop_last_segment = [&output] {
        const std::size_t slash = output.rfind('/');
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    // Each pass shortens the input or turns it into "/", which the next pass moves out.
    // "/a/b/../c" puts out "/a" and "/b", takes "/b" back at "/../", then adds "/c": "/a/c".
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./") || input.starts_with("/./")) {
            // For "/./" the second slash stays, as the start of the next segment; "/../" below
            // keeps its last slash for the same reason.
            input.remove_prefix(2);
        } else if (input == "/.") {
            // A final dot segment still names a directory, so the slash stays: "/a/." gives "/a/".
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            drop_last_segment();
        } else if (input == "/..") {
            input = "/";
            drop_last_segment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search starts at 1 because a leading slash belongs to the segment it opens; this
            // also makes every step at least one byte long.
            const std::size_t next = input.find('/', 1);
            const std::size_t len = next == std::string_view::npos ? input.size() : next;
            output.append(input.substr(0, len));
            input.remove_prefix(len);
        }
    }
    return output;
}

// Puts a relative path in place of the base's last segment: "/a/b" with "c" gives "/a/c". Dot
// segments are left for remove_dot_segments.
std::string merge_paths(const UrlParts& base, std::string_view ref_path)
{
    if (base.has_authority && base.path.empty())
        return "/" + std::string(ref_path);
    const std::size_t slash = base.path.rfind('/');
    if (slash == std::string_view::npos)
        return std::string(ref_path);
    return std::string(base.path.substr(0, slash + 1)) + std::string(ref_path);
}

bool has_control_bytes(std::string_view s)
{
    for (char c : s) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes
        // without the cast.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return true;
    }
    return false;
}

// Bytes that may not stand in an address as they are but do turn up in
// hand-written playlists ("My Stream.mp3"): sent percent-encoded.
bool needs_encoding(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // '%' is not listed, so text that is already encoded, such as "%20", is not encoded twice.
    return u >= 0x80 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
           c == '|' || c == '}';
}

// Works byte by byte, high half first: a space becomes "%20", and the two UTF-8 bytes C3 A9 become
// "%C3%A9".
void append_encoded(std::string& out, std::string_view s)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : s) {
        if (needs_encoding(c)) {
            const auto u = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0x0f]);
        } else {
            out.push_back(c);
        }
    }
}

bool authority_is_clean(std::string_view authority)
{
    for (char c : authority) {
        if (needs_encoding(c))
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> resolve_url(std::string_view base_text, std::string_view ref_text)
{
    // Must come before the control-byte check, which would refuse a reference that still has its
    // line end.
    ref_text = detail::trim_space(ref_text);
    if (base_text.size() > kMaxUrlLength || ref_text.size() > kMaxUrlLength)
        return std::nullopt;
    if (has_control_bytes(base_text) || has_control_bytes(ref_text))
        return std::nullopt;

    const UrlParts base = split_url(base_text);
    if (!base.has_scheme)
        return std::nullopt;
    const UrlParts ref = split_url(ref_text);

    // RFC 3986, 5.2.2, strict form.
    std::string_view scheme = base.scheme;
    std::string_view authority;
    bool has_authority = false;
    std::string path;
    std::string_view query;
    bool has_query = false;
    // A reference with a scheme takes nothing from the base, even when the schemes are equal:
    // "http:x" stays as it is.
    if (ref.has_scheme) {
        scheme = ref.scheme;
        authority = ref.authority;
        has_authority = ref.has_authority;
        path = remove_dot_segments(ref.path);
        query = ref.query;
        has_query = ref.has_query;
    } else if (ref.has_authority) {
        authority = ref.authority;
        has_authority = true;
        path = remove_dot_segments(ref.path);
        query = ref.query;
        has_query = ref.has_query;
    } else {
        authority = base.authority;
        has_authority = base.has_authority;
        if (ref.path.empty()) {
            // Dots in the base's own path go too, so that every result is in
            // the same normal form, whatever address the base was.
            path = remove_dot_segments(base.path);
            // "?y" replaces the base's query and a bare "?" empties it, while an empty or
            // fragment-only reference keeps it.
            query = ref.has_query ? ref.query : base.query;
            has_query = ref.has_query || base.has_query;
        } else {
            // The temporary string lives until the call returns, and the result is a string of its
            // own, so no view is left dangling.
            path = remove_dot_segments(ref.path.starts_with('/') ? std::string(ref.path) : merge_paths(base, ref.path));
            query = ref.query;
            has_query = ref.has_query;
        }
    }

    // The authority is copied unencoded, so a byte that would need encoding there fails the whole
    // call.
    if (has_authority && !authority_is_clean(authority))
        return std::nullopt;

    // RFC 3986, 5.3.
    std::string result;
    result.reserve(scheme.size() + authority.size() + path.size() + query.size() + 8);
    result.append(scheme);
    result.push_back(':');
    if (has_authority) {
        result.append("//");
        result.append(authority);
    }
    append_encoded(result, path);
    if (has_query) {
        result.push_back('?');
        append_encoded(result, query);
    }
    // Checked again because encoding turns one byte into three and merging joins two paths.
    if (result.size() > kMaxUrlLength)
        return std::nullopt;
    return result;
}

// Judges the text alone and looks nothing up: an http or https prefix in any case, a host, and an
// optional port up to 65535.
bool is_http_url(std::string_view url)
{
    if (url.size() > kMaxUrlLength)
        return false;
    for (char c : url) {
        const auto u = static_cast<unsigned char>(c);
        // Spaces are refused here, while resolve_url encodes them in paths and queries.
        if (u <= 0x20 || u == 0x7f)
            return false;
    }
    std::string_view rest;
    if (detail::istarts_with(url, "http://"))
        rest = url.substr(7);
    else if (detail::istarts_with(url, "https://"))
        rest = url.substr(8);
    else
        return false;

    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // User info goes first, since its own colon ("user:pw@h:80") would be taken for the port's.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    std::string_view host;
    std::string_view port;
    bool has_port = false;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        // The second test refuses "[]", which holds no address.
        if (close == std::string_view::npos || close == 1)
            return false;
        // The brackets stay in the host: "[::1]:8000" gives host "[::1]" and port "8000".
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return false;
            port = after.substr(1);
            has_port = true;
        }
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            has_port = true;
        }
    }
    if (host.empty())
        return false;
    const bool bracketed = host.front() == '[';
    for (std::size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        if (needs_encoding(c))
            return false;
        // Brackets may only enclose the host, so "a]b" and "[a[b]" are refused.
        const bool bracket_allowed = bracketed && (i == 0 || i + 1 == host.size());
        if ((c == '[' || c == ']') && !bracket_allowed)
            return false;
    }
    if (has_port) {
        // At most five digits keep the sum below 100000, far from overflow. An empty port, as in
        // "h:", passes with value 0.
        if (port.size() > 5)
            return false;
        unsigned value = 0;
        for (char c : port) {
            if (!detail::is_digit(c))
                return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 65535)
            return false;
    }
    return true;
}

}  // namespace koriva::protocol
