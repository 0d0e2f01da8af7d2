#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

namespace kestrune {

class ViewEnvironment;

// Holds a window's content and builds it anew whenever the text size or the language changes,
// so every font and text is made again with the new values; state kept outside the views (the
// models, a sheet's presentation flag) is untouched.
class EnvironmentContent : public QWidget {
    Q_OBJECT
public:
    using Factory = std::function<QWidget*()>;

    EnvironmentContent(ViewEnvironment* environment, Factory factory, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // Discards the content and builds it again.
    void rebuild();

signals:
    void rebuilt(QWidget* content);

private:
    Factory factory_;
    QPointer<QWidget> content_;
};

} // namespace kestrune
