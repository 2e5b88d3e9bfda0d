#pragma once

#include <QString>

// Settings read from the environment each time they are needed, with built-in defaults.
namespace Settings {

QString adHost();           // KWGATHER_AD_HOST, empty when unset: no advertisement request
long httpTimeoutSeconds();  // KWGATHER_HTTP_TIMEOUT, default 30
QString browserProgram();   // KWGATHER_BROWSER, default xdg-open
// KWGATHER_CHECKPOINT_SECONDS, default 30: the least time between two checkpoints of a run's
// progress file (0: after every tick).
int checkpointSeconds();

// The setting that moves an engine elsewhere: "KWGATHER_" + the engine's name upper-cased with
// "-" as "_" + "_HOST" (KWGATHER_BAIDU_HOST for baidu, KWGATHER_BAIDU_RS_HOST for baidu-rs).
QString engineHostVariable(const QString& engineName);
QString engineHost(const QString& engineName); // its value, empty when unset
QString enginesFile();      // KWGATHER_ENGINES, the user's engine definitions; empty when unset
QString exitsFile();        // KWGATHER_EXITS, the user's exits file; empty when unset
QString redisAddress();     // KWGATHER_REDIS, the Redis of shared asking; empty when unset
// KWGATHER_REDIS_PREFIX, default "kwgather:": what every key of shared asking begins with.
QString redisPrefix();

// The path of a user's file: `commandLineOption` when given, else `fromSetting` when not
// empty, else "kwgather/" + `fileName` in the user's configuration folder (~/.config).
QString userFilePath(const QString& commandLineOption, const QString& fromSetting,
                     const QString& fileName);

} // namespace Settings
