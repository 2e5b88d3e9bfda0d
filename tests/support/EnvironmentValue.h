#pragma once

#include <QByteArray>
#include <QtGlobal>

// Sets an environment variable for one scope (a null value unsets it) and puts the old value
// back at its end.
class EnvironmentValue
{
public:
    EnvironmentValue(const char* name, const QByteArray& value)
        : name(name), old(qgetenv(name)), wasSet(qEnvironmentVariableIsSet(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentValue()
    {
        if (wasSet)
            qputenv(name, old);
        else
            qunsetenv(name);
    }
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    const char* name;
    QByteArray old;
    bool wasSet;
};
