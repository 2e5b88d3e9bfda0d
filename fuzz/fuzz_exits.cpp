// libFuzzer target for the exits file reader: whatever it accepts shows no password, and the
// shown form, with a password put back, reads as the same exit.
#include "net/Exit.h"
#include "net/Exits.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const Result<QList<Exit>> exits = parseExits(bytes, QStringLiteral("exits.txt"));
    if (!exits)
        return 0;
    if (exits->isEmpty())
        __builtin_trap();
    for (const Exit& exit : *exits) {
        const QString shown = exit.display();
        if (exit.password.isEmpty()) {
            const Result<Exit> again = Exit::parse(shown);
            if (!again || *again != exit)
                __builtin_trap();
            continue;
        }
        // The password is shown as *** and nowhere else: put one back where *** stands.
        if (!shown.contains(QStringLiteral(":***@")))
            __builtin_trap();
        QString withPassword = shown;
        withPassword.replace(QStringLiteral(":***@"), QStringLiteral(":pw@"));
        const Result<Exit> again = Exit::parse(withPassword);
        if (!again || again->kind != exit.kind || again->address != exit.address ||
            again->user != exit.user || again->password != "pw")
            __builtin_trap();
    }
    return 0;
}
