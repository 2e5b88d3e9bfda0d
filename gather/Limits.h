#pragma once

#include <QtGlobal>

// Every cap and limit of the engine in one list, one namespace per subsystem: what each one
// bounds, and by how much. Input from the network and from files is hostile or mistaken at
// times; these keep the work and memory it can cost bounded.
namespace Limits {

// The task record and its counts (the root).
namespace Task {

// Counts and byte offsets of a run stay below this bound, so that adding a tick's words or a
// line's length can never overflow.
constexpr qint64 maxRunCount = qint64(1) << 62;

} // namespace Task

// HTTP: the search requests and the advertisement fetch.
namespace Net {

// A search reply's body may grow to this many bytes; a larger one is a transport failure.
constexpr qsizetype maxBodyBytes = 8 * 1024 * 1024;
// Redirects are followed to at most this many distinct addresses...
constexpr int maxRedirectAddresses = 10;
// ...and to one address at most this many times: the next redirect there fails.
constexpr int maxVisitsOfOneAddress = 4;
// The longest single wait of the transfer loop for its sockets; curl's own timers and
// Cancel::request() wake it sooner.
constexpr int maxPollWaitMs = 1000;

// The advertisement fetch runs beside the window under short time limits of its own: to
// connect, and for the whole exchange.
constexpr long adConnectTimeoutSeconds = 3;
constexpr long adTotalTimeoutSeconds = 5;
// The advertisement reply's body (an address) may grow to this many bytes; a larger one is a
// failure.
constexpr qsizetype maxAdBodyBytes = 64 * 1024;

} // namespace Net

// The exits file: the ways out to the engines (see net/Exits.h).
namespace Exits {

// An exits file may be this large, each of its lines this long, and it may list this many
// exits: enough for a rented list of proxies with its comments, small enough to read at once.
constexpr qsizetype maxFileBytes = 1024 * 1024;
constexpr qsizetype maxLineBytes = 2048;
constexpr qsizetype maxExits = 1024;

} // namespace Exits

// Engine definitions and what one reply gives.
namespace Engines {

// A definitions file may be this large, and define this many engines.
constexpr qsizetype maxFileBytes = 1024 * 1024;
constexpr qsizetype maxEngines = 64;
// A pattern of a definition may be this many bytes long.
constexpr qsizetype maxPatternBytes = 4096;
// A JSON path may be this many characters long and take this many steps.
constexpr qsizetype maxJsonPathLength = 1000;
constexpr qsizetype maxJsonPathSteps = 64;
// One reply gives at most this many phrases (and is searched for twice as many matches).
constexpr qsizetype maxPhrases = 10'000;
// The most time all the searches of one reply may take together (block, items, drops). Each
// search is bounded on its own (below), but one reply may hold thousands of matches, and a
// pattern that backtracks hard could spend minutes on them: past this the reply counts as a
// failure. A real reply takes a few milliseconds.
constexpr int extractionMilliseconds = 5000;
// The bounds on one search attempt. Both the JIT and the interpreter count about one step
// per byte a lazy ".*?" runs over, so the match limit is also the longest span such a group
// can cover. The JIT gets a span far beyond any page; the interpreter, which has no shortcut
// for a group that can never close and rescans the rest of the block from every later start,
// gets a span well beyond any real related-search block but small enough that the first
// hopeless attempt stops the whole search early.
constexpr unsigned int jitMatchLimit = 10'000'000;
constexpr unsigned int interpreterMatchLimit = 100'000;
constexpr unsigned int interpreterDepthLimit = 100'000;

} // namespace Engines

// The run.
namespace Run {

// Words read ahead of the commit: by default, and at most.
constexpr int defaultInFlight = 64;
constexpr int maxInFlight = 1024;

} // namespace Run

// The run's files.
namespace Store {

// The longest line of an output file that a resume takes: a phrase is one link text or
// suggestion of an engine's answer, far shorter. The tick writes no longer phrase.
constexpr qsizetype maxRefillLineBytes = 64 * 1024;
// The store refill reads the output file in blocks of this many bytes.
constexpr qint64 refillBlockBytes = 4 * 1024 * 1024;
// A resume's cut copies the bytes past the record's size in blocks of this many bytes.
constexpr qint64 cutBlockBytes = 1 << 20;
// A progress file is small: a larger file (a device or a file chosen by mistake) is not read.
constexpr qint64 maxProgressFileBytes = 64 * 1024 * 1024;
// The keyword tree's reading of an edges file: a line may be this long (a phrase the tick
// writes is at most maxRefillLineBytes, and so is the word asked; escapes double them at
// most), the file is read in blocks of this many bytes, and the tree holds at most this many
// engine names and this many bytes of words (its arrays count in 32 bits).
constexpr qsizetype maxEdgesLineBytes = 4 * maxRefillLineBytes + 1024;
constexpr qint64 edgesBlockBytes = 4 * 1024 * 1024;
constexpr int maxTreeEngines = 0xfffe;
constexpr qint64 maxTreeTextBytes = 0xffff0000;

} // namespace Store

} // namespace Limits
