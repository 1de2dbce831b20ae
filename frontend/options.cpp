/*
 * Parses a command line in the manner of getopt_long. ParseCommandLine walks the arguments from
 * index 1 and sorts each into operands or options matched against the spec table, by long name or
 * by short letter. Only the first error is kept, and parsing goes on to the end. An unknown long
 * name is answered with the closest known name from ClosestName, which counts edits with
 * EditDistance (insert, delete, replace, or swap two neighbours) and accepts at most two.
 */
#include "frontend/options.h"

#include <algorithm>

namespace zolt {

namespace {

const OptionSpec* FindLong(std::span<const OptionSpec> specs, const std::string& name) {
    for (const OptionSpec& spec : specs) {
        // Only an exact name matches, so an abbreviated long option is unknown and gets a
        // suggestion instead.
        if (name == spec.longName) {
            return &spec;
        }
    }
    return nullptr;
}

const OptionSpec* FindShort(std::span<const OptionSpec> specs, char name) {
    for (const OptionSpec& spec : specs) {
        if (spec.shortName != 0 && spec.shortName == name) {
            return &spec;
        }
    }
    return nullptr;
}

std::string Needs(const OptionSpec& spec) {
    return std::string("--") + spec.longName + " needs " + spec.valueName;
}

// Edits (insert, delete, replace, swap two neighbours) from a to b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    // d[i][j] holds the edits between the first i characters of a and the first j of b. Row and
    // column 0 count pure inserts or deletes. "seral" to "serial" ends at 1.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Swapping two neighbours costs one edit instead of two replacements: "hlep" to "help"
            // gives 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// "unknown option '--seral'; did you mean '--serial'?"
std::string UnknownLong(const std::string& name, std::span<const OptionSpec> specs) {
    std::vector<std::string> names;
    for (const OptionSpec& spec : specs) {
        names.emplace_back(spec.longName);
    }
    const std::string closest = ClosestName(name, names);
    return "unknown option '--" + name + "'" +
           (closest.empty() ? "" : "; did you mean '--" + closest + "'?");
}

// An argument that begins with a dash, other than a negative number.
bool LooksLikeOption(const std::string& arg) {
    // "-5" counts as a value, not an option, so it can follow an option that wants a number. A
    // lone "-" is not an option either.
    return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

}  // namespace

bool CommandLine::Has(const std::string& name) const {
    for (const ParsedOption& option : options) {
        if (option.name == name) {
            return true;
        }
    }
    return false;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             std::span<const OptionSpec> specs) {
    CommandLine line;
    // Records only the first error. Later arguments are still parsed, so the message names the
    // earliest problem.
    const auto fail = [&](std::string message) {
        if (line.error.empty()) {
            line.error = std::move(message);
        }
    };
    bool operandsOnly = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Everything after "--", a lone "-", and anything not starting with a dash are operands.
        if (operandsOnly || arg.size() < 2 || arg[0] != '-') {
            line.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            operandsOnly = true;
            continue;
        }
        const bool isLong = arg[1] == '-';
        const OptionSpec* spec = nullptr;
        std::string value;
        bool joined = false;
        if (isLong) {
            const auto equals = arg.find('=');
            // The name starts at index 2, so its length is equals - 2. For "--server=x", equals is
            // 8 and the name is "server". Without '=', npos takes the rest.
            const std::string name =
                arg.substr(2, equals == std::string::npos ? equals : equals - 2);
            spec = FindLong(specs, name);
            if (spec == nullptr) {
                fail(UnknownLong(name, specs));
                continue;
            }
            if (equals != std::string::npos) {
                if (spec->valueName == nullptr) {
                    fail("--" + name + " takes no value");
                    continue;
                }
                value = arg.substr(equals + 1);
                joined = true;
                if (value.empty()) {
                    fail(Needs(*spec));
                    continue;
                }
            }
        } else {
            // Only the second character picks a short option. A short option that takes a value
            // reads the rest as its value ("-sX"), so flags cannot be grouped.
            spec = FindShort(specs, arg[1]);
            if (spec == nullptr) {
                fail("unknown option '" + arg.substr(0, 2) + "'");
                continue;
            }
            if (arg.size() > 2) {
                if (spec->valueName == nullptr) {
                    fail("unknown option '" + arg + "'");
                    continue;
                }
                value = arg.substr(2);
                joined = true;
            }
        }
        if (spec->valueName != nullptr && !joined) {
            // The value is the next argument, unless that is missing or is itself an option.
            if (i + 1 >= args.size() || LooksLikeOption(args[i + 1])) {
                fail(Needs(*spec));
                continue;
            }
            value = args[++i];
        }
        // Stored under the long name, so Has finds an option whichever spelling was given.
        line.options.push_back(ParsedOption{spec->longName, value});
    }
    return line;
}

CommandLine ParseCommandLine(int argc, char** argv, std::span<const OptionSpec> specs) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return ParseCommandLine(args, specs);
}

std::string ClosestName(const std::string& given, std::span<const std::string> names) {
    if (given.empty()) {
        return {};
    }
    std::string best;
    // Starts at 3 so that only distances 0 to 2 are accepted. Because the comparison is strict, on
    // a tie the earlier name in the list wins.
    std::size_t bestDistance = 3;  // more than two edits is no longer a slip
    for (const std::string& name : names) {
        // A name that begins with the given text scores 1, so "ser" suggests "serial" even though
        // it is three edits away.
        const std::size_t distance =
            name.rfind(given, 0) == 0 ? 1 : EditDistance(given, name);
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

std::string UsageErrorText(const std::string& program, const std::string& message) {
    return program + ": " + message + " (see --help)";
}

}  // namespace zolt
