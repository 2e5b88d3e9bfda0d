/*
 * Reads each setting from its environment variable on every call and trims it, so an unset or
 * whitespace-only value counts as absent and the built-in default is used; numeric settings also
 * fall back when the value does not parse.
 */
#include "Settings.h"

#include <QStandardPaths>
#include <QtGlobal>

namespace {

QString valueOr(const char* name, const QString& fallback)
{
    const QString value = qEnvironmentVariable(name).trimmed();
    return value.isEmpty() ? fallback : value;
}

} // namespace

namespace Settings {

QString adHost() { return valueOr("KWGATHER_AD_HOST", QString()); }

long httpTimeoutSeconds()
{
    bool ok = false;
    const long seconds = valueOr("KWGATHER_HTTP_TIMEOUT", QString()).toLong(&ok);
    // A non-number, zero or a negative value gives 30; "45s" fails toLong and also gives 30.
    return ok && seconds > 0 ? seconds : 30;
}

int checkpointSeconds()
{
    bool ok = false;
    const int seconds = valueOr("KWGATHER_CHECKPOINT_SECONDS", QString()).toInt(&ok);
    // Zero passes this test, while negatives and non-numbers give 30.
    return ok && seconds >= 0 ? seconds : 30;
}

QString browserProgram() { return valueOr("KWGATHER_BROWSER", QStringLiteral("xdg-open")); }

QString engineHostVariable(const QString& engineName)
{
    return QStringLiteral("KWGATHER_") + engineName.toUpper().replace(QLatin1Char('-'), QLatin1Char('_')) +
           QStringLiteral("_HOST");
}

QString engineHost(const QString& engineName)
{
    return valueOr(engineHostVariable(engineName).toLatin1().constData(), QString());
}

QString enginesFile() { return valueOr("KWGATHER_ENGINES", QString()); }

QString exitsFile()
{
    return valueOr("KWGATHER_EXITS", QString());
}

QString redisAddress()
{
    return valueOr("KWGATHER_REDIS", QString());
}

QString redisPrefix()
{
    return valueOr("KWGATHER_REDIS_PREFIX", QStringLiteral("kwgather:"));
}

QString userFilePath(const QString& commandLineOption, const QString& fromSetting,
                     const QString& fileName)
{
    // The order is a non-empty command-line option, then a non-empty setting, then the generic
    // configuration folder plus "/kwgather/" and the file name.
    if (!commandLineOption.isEmpty())
        return commandLineOption;
    if (!fromSetting.isEmpty())
        return fromSetting;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/kwgather/") + fileName;
}

} // namespace Settings
