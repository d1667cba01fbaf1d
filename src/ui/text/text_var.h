#pragma once

// Text variables: one observable text per setting, shared two-way with the controls that show
// it (see ui/text/bindings.h). The user's edits in a control set the variable; setting the variable
// from the program updates every bound control without raising any of the controls' own
// events.

#include <string>
#include <string_view>

#include <QObject>
#include <QString>

namespace quorvel::ui {

class TextVar : public QObject {
    Q_OBJECT

  public:
    explicit TextVar(QString value = {}, QObject* parent = nullptr);

    const QString& get() const { return value_; }
    std::string get_utf8() const;

    void set(const QString& value);
    void set_utf8(std::string_view value);

  Q_SIGNALS:
    void changed(const QString& value);

  private:
    QString value_;
};

}  // namespace quorvel::ui
