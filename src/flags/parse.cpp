/*
 * Turns command-line words into values stored through the pointers of an option table, and
 * collects the words that belong to no option and the places where secret values stand. Parse
 * builds one CommandLineParse per call and runs ReadAll, then Finish, which relies on the marks
 * that reading left in given_. Each option word is split by readLong or readShortGroup, looked up,
 * and handed to apply, which may take the following word as its value. Both typed values and
 * defaults are converted by store. The first failure ends the work, and targets written before it
 * keep their new values.
 */
#include "flags/parse.hpp"

#include <algorithm>
#include <type_traits>

#include "flags/help.hpp"
#include "flags/value.hpp"

namespace sorvik::flags {
namespace {

std::string quoted(std::string_view name) { return "`" + std::string(name) + "'"; }

// A lone "-" or "/", the word "--" and words starting with "---" are not options. A negative
// number such as "-5" is one here, and so is a path such as "/home/x".
bool isOptionWord(std::string_view w) {
    if (w.size() >= 2 && w[0] == '/') return true;
    if (w.size() >= 2 && w[0] == '-' && w[1] != '-') return true;
    return w.size() >= 3 && w[0] == '-' && w[1] == '-' && w[2] != '-';
}

// Looks at the first digit only, so "-5x" passes too and is left to ParseInt64 to judge.
bool isNegativeNumberWord(std::string_view w) { return w.size() >= 2 && w[0] == '-' && w[1] >= '0' && w[1] <= '9'; }

// One parse over one command line.
class CommandLineParse {
public:
    CommandLineParse(const std::vector<Option>& options, std::span<const std::string> words)
        : options_(options), words_(words), given_(options.size(), false) {}

    // Reads every word; returns the first failure. A help request stops the
    // reading and only sets HelpRequested.
    core::Status ReadAll() {
        while (next_ < words_.size()) {
            // The cursor moves on before the word is interpreted, so that takeNextWord finds the
            // following word at next_ and the current one stays at next_ - 1.
            const std::string& w = words_[next_++];
            if (w == "--") {
                for (; next_ < words_.size(); ++next_) Remaining.push_back(words_[next_]);
                break;
            }
            if (!isOptionWord(w)) {
                Remaining.push_back(w);
                continue;
            }
            core::Status s;
            std::string_view body(w);
            // isOptionWord has ensured at least two characters, so w[1] exists.
            if (w[0] == '-' && w[1] == '-') {
                body.remove_prefix(2);
                s = readLong(body, '=');
            } else if (w[0] == '/') {
                body.remove_prefix(1);
                // After a slash only a single character is looked up as a letter. "/ab" is the
                // long name "ab", not a group of two letters, and "/p:22" looks for a long name
                // "p".
                s = body.size() == 1 ? readShortGroup(body, false) : readLong(body, ':');
            } else {
                body.remove_prefix(1);
                s = readShortGroup(body, true);
            }
            if (s || HelpRequested) return s;
        }
        return std::nullopt;
    }

    // Defaults for options not given, then the required check.
    core::Status Finish() {
        // A default does not set given_, so it neither satisfies Required nor waives another
        // option.
        for (std::size_t i = 0; i < options_.size(); ++i) {
            const Option& o = options_[i];
            if (given_[i] || !o.Default) continue;
            if (core::Status s = store(o, *o.Default)) return s;
        }
        std::vector<std::string> missing;
        for (std::size_t i = 0; i < options_.size(); ++i) {
            if (options_[i].Required && !given_[i] && !waived(options_[i])) {
                missing.push_back(quoted(DisplayName(options_[i])));
            }
        }
        if (missing.empty()) return std::nullopt;
        // Sorted by the quoted display name, so the message does not depend on the table's order.
        std::sort(missing.begin(), missing.end());
        if (missing.size() == 1) return core::Fail("the required flag " + missing[0] + " was not specified");
        std::string first = missing[0];
        // The last name is left for the "and": with `/a', `/b' and `/c' missing, the loop adds
        // only `/b', giving "`/a', `/b' and `/c'". With two names it adds nothing.
        for (std::size_t i = 1; i + 1 < missing.size(); ++i) first += ", " + missing[i];
        return core::Fail("the required flags " + first + " and " + missing.back() + " were not specified");
    }

    std::vector<std::string> Remaining;
    bool HelpRequested = false;
    std::vector<SecretSpan> Secrets;

private:
    // An index into options_, or a help option, or nothing.
    struct Found {
        const Option* option = nullptr;
        // Has a meaning only for a table option; help options carry 0 here, so `help` must be
        // tested before given_ is indexed.
        std::size_t index = 0;
        bool help = false;
    };

    Found findLong(std::string_view name) const {
        for (const Option& h : HelpOptions()) {
            if (!h.Long.empty() && h.Long == name) return {&h, 0, true};
        }
        for (std::size_t i = 0; i < options_.size(); ++i) {
            if (!options_[i].Long.empty() && options_[i].Long == name) return {&options_[i], i, false};
        }
        return {};
    }

    // Only an option given on the command line waives. A WaivedBy that names no option in the
    // table leaves this one required.
    bool waived(const Option& o) const {
        if (o.WaivedBy.empty()) return false;
        for (std::size_t i = 0; i < options_.size(); ++i) {
            if (options_[i].Long == o.WaivedBy) return given_[i];
        }
        return false;
    }

    Found findShort(char letter) const {
        for (const Option& h : HelpOptions()) {
            if (h.Short == letter) return {&h, 0, true};
        }
        for (std::size_t i = 0; i < options_.size(); ++i) {
            if (options_[i].Short != 0 && options_[i].Short == letter) return {&options_[i], i, false};
        }
        return {};
    }

    // --name[=value] or /name[:value]; `body` is the word without prefix.
    core::Status readLong(std::string_view body, char separator) {
        std::optional<std::string_view> attached;
        std::string_view name = body;
        // Cut at the first separator, so "--name=a=b" has the value "a=b". "--name=" attaches an
        // empty value, which differs from none: the next word is then not taken.
        if (std::size_t at = body.find(separator); at != std::string_view::npos) {
            name = body.substr(0, at);
            attached = body.substr(at + 1);
        }
        Found f = findLong(name);
        if (f.option == nullptr) return core::Fail("unknown flag " + quoted(name));
        return apply(f, attached);
    }

    // -xyz (dash style, letters and an attached value) or /x.
    core::Status readShortGroup(std::string_view body, bool dashStyle) {
        std::size_t pos = 0;
        while (pos < body.size()) {
            Found f = findShort(body[pos]);
            if (f.option == nullptr) {
                return core::Fail("unknown flag " + quoted(body.substr(pos, CharLength(body.substr(pos)))));
            }
            ++pos;
            std::optional<std::string_view> attached;
            if (f.help) {
                // A help letter asks for help; what follows it is not read.
                HelpRequested = true;
                return std::nullopt;
            }
            // In "-vp22", with v a switch and p taking a value, v is applied alone and p gets
            // "22"; "-p=22" gives the same value. When the value letter comes last, nothing is
            // attached and apply takes the next word.
            if (dashStyle && pos < body.size()) {
                if (body[pos] == '=') {
                    attached = body.substr(pos + 1);
                } else if (KindOf(*f.option) != Kind::Switch) {
                    attached = body.substr(pos);
                }
            }
            if (core::Status s = apply(f, attached); s || HelpRequested) return s;
            // An attached value runs to the end of the word, so no letters are left to read.
            if (attached) return std::nullopt;
        }
        return std::nullopt;
    }

    core::Status apply(const Found& f, std::optional<std::string_view> attached) {
        const Option& o = *f.option;
        if (f.help) {
            if (attached) return core::Fail("bool flag " + quoted(DisplayName(o)) + " cannot have an argument");
            HelpRequested = true;
            return std::nullopt;
        }
        if (KindOf(o) == Kind::Switch) {
            if (attached) return core::Fail("bool flag " + quoted(DisplayName(o)) + " cannot have an argument");
            *std::get<bool*>(o.Value) = true;
            given_[f.index] = true;
            return std::nullopt;
        }
        std::string_view value;
        if (attached) {
            value = *attached;
        } else if (core::Status s = takeNextWord(o, value)) {
            return s;
        }
        if (core::Status s = store(o, value)) return s;
        // Marked only after store succeeded.
        given_[f.index] = true;
        // `value` views the word it came from, the last one taken.
        if (o.Secret) {
            const std::string& word = words_[next_ - 1];
            // The offset is where the raw value starts within its word: 11 for "--password=abc", 0
            // when the value is a word of its own. This needs `value` to stay a view into words_,
            // never into a copy.
            Secrets.push_back({next_ - 1, static_cast<std::size_t>(value.data() - word.data())});
        }
        return std::nullopt;
    }

    // The next word as the value of `o`, unless it is missing, "--" or an
    // option word (a negative number is a value for a number option).
    core::Status takeNextWord(const Option& o, std::string_view& value) {
        const std::string name = quoted(DisplayName(o));
        if (next_ >= words_.size()) return core::Fail("expected argument for flag " + name);
        const std::string& w = words_[next_];
        if (w == "--") return core::Fail("expected argument for flag " + name + ", but got double dash `--'");
        // A value that looks like an option must be attached: "--name=/home/x" works where "--name
        // /home/x" fails. The refused word is not consumed.
        if (isOptionWord(w) && !(KindOf(o) == Kind::Int64 && isNegativeNumberWord(w))) {
            return core::Fail("expected argument for flag " + name + ", but got option " +
                              quoted(o.Secret ? std::string_view("***") : std::string_view(w)));
        }
        ++next_;
        value = w;
        return std::nullopt;
    }

    core::Status store(const Option& o, std::string_view raw) {
        const bool number = KindOf(o) == Kind::Int64;
        auto bad = [&](ConvertFailure f) {
            // Masked before FailureText builds its text from the failure.
            if (o.Secret) f.word = "***";
            return core::Fail("invalid argument for flag " + quoted(DisplayName(o)) + " (expected " +
                              (number ? "int" : "string") + "): " + FailureText(f));
        };
        // Unquoting changes this copy only; apply still needs its view of the original word for
        // the secret's offset.
        std::string value(raw);
        if (!raw.empty() && raw[0] == '"' && !o.Verbatim) {
            auto u = Unquote(raw);
            if (auto* f = std::get_if<ConvertFailure>(&u)) return bad(*f);
            value = std::move(std::get<std::string>(u));
        }
        return std::visit(
            [&](auto* target) -> core::Status {
                using T = std::remove_pointer_t<decltype(target)>;
                // The type held by the variant picks the conversion. The last branch serves both
                // string targets, and an optional one becomes engaged even by an empty value.
                if constexpr (std::is_same_v<T, std::int64_t>) {
                    auto n = ParseInt64(value);
                    if (auto* f = std::get_if<ConvertFailure>(&n)) return bad(*f);
                    *target = std::get<std::int64_t>(n);
                } else if constexpr (std::is_same_v<T, bool>) {
                    *target = true;
                } else {
                    *target = std::move(value);
                }
                return std::nullopt;
            },
            o.Value);
    }

    const std::vector<Option>& options_;
    std::span<const std::string> words_;
    // Index of the first word not yet read.
    std::size_t next_ = 0;
    // Runs parallel to options_, by index.
    std::vector<bool> given_;
};

}  // namespace

ParseResult Parse(const std::vector<Option>& options, std::string_view program, std::span<const std::string> words,
                  core::Writer& out, core::Writer& err) {
    CommandLineParse parse(options, words);
    ParseResult result;
    core::Status s = parse.ReadAll();
    // Help is answered before Finish, so it works with required options missing. A bad word ahead
    // of the help word still fails first, because reading stops there.
    if (!s && parse.HelpRequested) {
        std::string listing = HelpListing(options, program);
        (void)out.Write(listing + "\n");
        // Help is also returned as an error, so a caller must look at HelpRequested to tell it
        // from a failure.
        result.Error = core::Error{std::move(listing)};
        result.HelpRequested = true;
        return result;
    }
    if (!s) s = parse.Finish();
    if (s) {
        (void)err.Write(s->message + "\n");
        result.Error = std::move(s);
        return result;
    }
    result.Remaining = std::move(parse.Remaining);
    result.Secrets = std::move(parse.Secrets);
    return result;
}

}  // namespace sorvik::flags
