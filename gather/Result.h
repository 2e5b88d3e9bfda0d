#pragma once

#include <QString>

#include <cassert>
#include <utility>
#include <variant>

// Why something failed, carried from where it happened to the front end that reports it.
struct Failure
{
    enum class Kind {
        Transport,  // the request could not be made or its reply not received (curl's reason)
        Status,     // the final reply's status was not 200 or 206 (`httpStatus` holds it)
        Blocked,    // the engine answered with a verification page instead of results
        Local,      // a file of the run could not be read or written (the system's reason)
        Invalid,    // input that is refused as it stands (a definitions file, a record)
        Refused,    // a start that the form, the files or the paths do not allow
        Aborted,    // a stop ended it
        Extraction, // a reply's phrases could not be read out within their time budget
        NotAsked,   // there was nothing to ask an engine for a word: it has fewer than two
                    // characters or no form in the engine's query charset (`reason` says which)
    };

    Kind kind = Kind::Local;
    QString reason;      // in the words of whoever failed (curl, the system, a reader)
    int curlCode = 0;    // for Transport: curl's error number
    long httpStatus = 0; // for Status: the status that failed
    QString source;      // what failed, when it is not the run's own files: the engine's label

    static Failure transport(int curlCode, QString reason)
    {
        return {Kind::Transport, std::move(reason), curlCode, 0, {}};
    }
    static Failure status(long httpStatus) { return {Kind::Status, {}, 0, httpStatus, {}}; }
    static Failure blocked() { return {Kind::Blocked, {}, 0, 0, {}}; }
    static Failure local(QString reason) { return {Kind::Local, std::move(reason), 0, 0, {}}; }
    static Failure invalid(QString reason) { return {Kind::Invalid, std::move(reason), 0, 0, {}}; }
    static Failure refused(QString reason) { return {Kind::Refused, std::move(reason), 0, 0, {}}; }
    static Failure extraction(QString reason)
    {
        return {Kind::Extraction, std::move(reason), 0, 0, {}};
    }
    static Failure aborted() { return {Kind::Aborted, {}, 0, 0, {}}; }
    static Failure notAsked(QString reason)
    {
        return {Kind::NotAsked, std::move(reason), 0, 0, {}};
    }
};

// A value, or the failure that stands in its place.
template <typename T>
class Result
{
public:
    Result(T value) : state(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& { assert(ok()); return std::get<0>(state); }
    T& value() & { assert(ok()); return std::get<0>(state); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(state)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }

    const Failure& failure() const { assert(!ok()); return std::get<1>(state); }
    QString errorString() const { return ok() ? QString() : failure().reason; }

private:
    std::variant<T, Failure> state;
};

// Success with no value, or the failure.
template <>
class Result<void>
{
public:
    Result() = default;
    Result(Failure failure) : error(std::move(failure)), failed(true) {}

    bool ok() const { return !failed; }
    explicit operator bool() const { return ok(); }
    const Failure& failure() const { assert(failed); return error; }
    QString errorString() const { return failed ? error.reason : QString(); }

private:
    Failure error;
    bool failed = false;
};
