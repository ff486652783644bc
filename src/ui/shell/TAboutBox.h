#pragma once
// The about box: the program's name and version, and the number of the latest released
// version, asked of our update server each time the box is shown.
//
// The check is an ordinary asynchronous GET of the version file (UpdateServer followed by
// TSettings::kVersionFile), through the proxy when UseProxy is on. The box stays usable while
// it runs: the version line (lblLatestVersion) shows that the server is being contacted, then
// either "Latest Version:  " with the received text (blue and underlined) or, when the server
// cannot be reached or answers with an error status, "<Could not connect to get latest
// version>" (or the error page's body, when one came). An empty answer leaves that text in
// place. Hiding the box abandons a check that is still running; showing it again starts a new
// one.
//
// Clicking the version line opens the home page (HomePage) in the user's web browser through a
// small redirect page, "vornaktmp.html" in the current directory.

#include "shell/Settings.h"

#include <QDialog>
#include <QUrl>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QPlainTextEdit;

namespace vornak::net {
class THttpCli;
class TMemoryStream;
} // namespace vornak::net

namespace vornak::shell {

class TAboutBox : public QDialog {
    Q_OBJECT
  public:
    // `settings` must outlive the box; it is read anew for each check.
    explicit TAboutBox(const TSettings& settings, QWidget* parent = nullptr);
    ~TAboutBox() override;

    // The text shown while no answer has come, and after a failed connection.
    static constexpr const char* kNoConnection = "<Could not connect to get latest version>";
    static constexpr const char* kRedirectFile = "vornaktmp.html";

    // How a file is handed to the desktop; QDesktopServices::openUrl unless replaced (tests).
    std::function<bool(const QUrl&)> openUrl;

    // The version check's client (its properties as the check sets them).
    const net::THttpCli& http() const { return *m_http; }
    // True while a check is waiting for its answer.
    bool checking() const;

    // What clicking the version line does.
    void openHomePage();

  signals:
    // A check has ended and the version line shows its outcome.
    void versionChecked();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void startVersionCheck();
    void httpRequestDone(std::uint16_t error);
    void showLatestVersion(const QString& text, bool link);

    const TSettings& m_settings;
    std::unique_ptr<net::THttpCli> m_http;
    std::unique_ptr<net::TMemoryStream> m_body;
    // OnRequestDone calls still due for checks that were abandoned; they are ignored.
    int m_abandoned = 0;

    QLabel* lblProduct = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblLatestVersion = nullptr;
    QLabel* lblNotice = nullptr;
    QPushButton* btnOK = nullptr;
    QPlainTextEdit* textContact = nullptr;
};

} // namespace vornak::shell
