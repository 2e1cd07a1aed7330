#pragma once

#include <QString>
#include <memory>

namespace zorv {

class TBaseComponent;

// The component class of a field type: "TComp" + the type word with its first
// character in upper case, looked up case-insensitively among the ten classes.
QString componentClassName(const QString &fieldType);
// nullptr when no class has that name.
std::unique_ptr<TBaseComponent> createComponent(const QString &className);

} // namespace zorv
