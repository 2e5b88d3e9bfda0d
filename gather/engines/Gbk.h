#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// GBK conversion through iconv. Both directions refuse input that has no exact form on the
// other side instead of substituting characters.
namespace Gbk {

std::optional<QByteArray> encode(const QString& text);
std::optional<QString> decode(const QByteArray& bytes);

} // namespace Gbk
