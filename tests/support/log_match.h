// Readers of the captured log and of the updater's log forms for the tests,
// and the small text helpers they share (no std::regex: its code trips the
// compiler's uninitialised-use warning under the sanitizers).
#pragma once

#include <ctype.h>
#include <stddef.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sandbox/appliance.h"

namespace logmatch {

// Matches text from t against the shape from s, where '#' stands for one or
// more digits (the source lines in messages move with the code) and '*' for
// any text; whole asks for the text's end. *end gets where the shortest
// match ends.
inline bool ShapeAt(const std::string &text, size_t t, const std::string &shape, size_t s, bool whole, size_t *end)
{
    for (; s < shape.size(); ++s) {
        if (shape[s] == '*') {
            for (size_t k = t; k <= text.size(); ++k) {
                if (ShapeAt(text, k, shape, s + 1, whole, end)) {
                    return true;
                }
            }
            return false;
        }
        if (shape[s] == '#') {
            size_t start = t;
            while (t < text.size() && isdigit(static_cast<unsigned char>(text[t]))) {
                ++t;
            }
            if (t == start) {
                return false;
            }
        } else if (t >= text.size() || text[t++] != shape[s]) {
            return false;
        }
    }
    if (whole && t != text.size()) {
        return false;
    }
    *end = t;
    return true;
}

// Whether text starts with the shape; on a match, *rest gets what follows.
inline bool Shape(const std::string &text, const std::string &shape, std::string *rest)
{
    size_t end = 0;
    if (!ShapeAt(text, 0, shape, 0, false, &end)) {
        return false;
    }
    *rest = text.substr(end);
    return true;
}

// Whether the whole text has the shape.
inline bool Whole(const std::string &text, const std::string &shape)
{
    size_t end = 0;
    return ShapeAt(text, 0, shape, 0, true, &end);
}

// "<YYYY>/<MM>/<DD> <hh>:<mm>:<ss>\t<text>": the text of an update-log line.
inline bool UpdateLogText(const std::string &line, std::string *text)
{
    static const char kShape[] = "dddd/dd/dd dd:dd:dd\t";
    if (line.size() < sizeof(kShape) - 1) {
        return false;
    }
    for (size_t i = 0; i + 1 < sizeof(kShape); ++i) {
        bool ok = kShape[i] == 'd' ? isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == kShape[i];
        if (!ok) {
            return false;
        }
    }
    *text = line.substr(sizeof(kShape) - 1);
    return true;
}

// The lines of a text, without their line ends.
inline std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A file's content: its label repeated to the size, so that every file
// differs from every other one and from its older version.
inline std::string Blob(const std::string &label, size_t size)
{
    std::string s;
    while (s.size() < size) {
        s += label + ":" + std::to_string(s.size()) + ";";
    }
    s.resize(size);
    return s;
}

// Any priority is taken.
constexpr int kAnySeverity = -1;

// The prefix of the updater's own lines: "updater:<line> ".
inline const std::string kUpdaterLine = "updater:# ";

// A captured line's priority and its text behind the prefix that chose it.
struct Message {
    int severity;
    std::string text;
};

// The lines from the from-th of the captured log on whose text starts with
// the shape (by default the updater's own prefix), without it.
inline std::vector<Message> Logged(sandbox::Appliance &a, size_t from = 0, const std::string &shape = kUpdaterLine)
{
    std::vector<Message> messages;
    const std::vector<sandbox::SyslogLine> lines = a.syslog();
    for (size_t i = from; i < lines.size(); ++i) {
        std::string rest;
        if (Shape(lines[i].text, shape, &rest)) {
            messages.push_back({lines[i].severity, rest});
        }
    }
    return messages;
}

// The messages of the shape (by default the updater's own) from the from-th
// line of the captured log on, without the shape's prefix. With a severity,
// each of them must have been logged at it.
inline std::vector<std::string> Messages(sandbox::Appliance &a, size_t from = 0, int severity = kAnySeverity,
                                         const std::string &shape = kUpdaterLine)
{
    std::vector<std::string> texts;
    for (const Message &m : Logged(a, from, shape)) {
        if (severity != kAnySeverity) {
            EXPECT_EQ(m.severity, severity) << m.text;
        }
        texts.push_back(m.text);
    }
    return texts;
}

// Whether a line of the shape (by default the updater's own) says exactly
// the text; with a severity, at that priority.
inline bool HasMessage(sandbox::Appliance &a, const std::string &text, int severity = kAnySeverity,
                       const std::string &shape = kUpdaterLine)
{
    for (const Message &m : Logged(a, 0, shape)) {
        if (m.text == text && (severity == kAnySeverity || m.severity == severity)) {
            return true;
        }
    }
    return false;
}

// How many captured lines have the shape whole; with a severity, at that
// priority.
inline int CountLogged(sandbox::Appliance &a, const std::string &shape, int severity = kAnySeverity)
{
    int count = 0;
    for (const sandbox::SyslogLine &line : a.syslog()) {
        if ((severity == kAnySeverity || line.severity == severity) && Whole(line.text, shape)) {
            ++count;
        }
    }
    return count;
}

// Whether some captured line has the shape whole.
inline bool LoggedLine(sandbox::Appliance &a, const std::string &shape, int severity = kAnySeverity)
{
    return CountLogged(a, shape, severity) > 0;
}

inline bool HasMessageStartingWith(sandbox::Appliance &a, const std::string &prefix)
{
    for (const Message &m : Logged(a)) {
        if (m.text.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// The update log's texts, each behind its time stamp and tab; every line
// must have both.
inline std::vector<std::string> UpdateLog(sandbox::Appliance &a)
{
    static const char kUpdateLog[] = "/var/log/ovriupdate.log";
    std::vector<std::string> texts;
    if (!a.exists(kUpdateLog)) {
        return texts;
    }
    for (const std::string &line : Lines(a.readFile(kUpdateLog))) {
        std::string text;
        EXPECT_TRUE(UpdateLogText(line, &text)) << line;
        texts.push_back(text);
    }
    return texts;
}

}  // namespace logmatch
