#pragma once
// The options dialog: the program-wide settings that are not crawl options (the proxy, the
// default save directory, creating missing directories, the windows opened at start-up, the
// URL history), and two crawl options that every crawl window shows too: skipping what the
// collection already holds, and how many requests a crawl keeps in flight to one site. It edits the
// settings record in memory; nothing reaches the key file until the record is next saved.
//
// Created once, hidden, right after the settings are loaded, and kept until exit. The controls
// are filled at creation and again at each opening, each one only when its setting changed
// since it last showed it (a crawl window writes the crawl options too): a later opening shows
// the controls as the user last left them, also after Cancel, except those whose setting was
// changed elsewhere meanwhile, so OK never writes a stale value back. OK copies every control into
// its setting and closes with QDialog::Accepted; Cancel (or Escape, or closing the window) closes
// with QDialog::Rejected and changes nothing. Closing only hides the dialog. Open it window-modal
// with open() and continue from finished().

#include "shell/Settings.h"

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vornak::shell {

class TfrmOptions : public QDialog {
    Q_OBJECT
  public:
    // `settings` must outlive the dialog.
    explicit TfrmOptions(TSettings& settings, QWidget* parent = nullptr);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void createControls();
    void layOutControls();
    void fillControls();
    // The setting's text when it differs from `shown`, the text its control last showed;
    // `shown` takes it.
    std::optional<std::string> changedSince(std::optional<std::string>& shown,
                                            const char* name) const;
    void store(std::optional<std::string>& shown, const char* name, const std::string& text);
    void btnOKClick();
    // The proxy boxes and their labels follow chkUseProxy.
    void chkUseProxyClick();
    // "Automatically add host name ..." is offered only with a default save directory.
    void chkUseDefaultSaveDirClick();

    TSettings& m_settings;

    QCheckBox* chkUseProxy = nullptr;
    QLineEdit* edtProxy = nullptr;
    QLabel* lblProxyPort = nullptr;
    QLineEdit* edtProxyPort = nullptr;
    QLabel* lblProxyUsername = nullptr;
    QLineEdit* edtProxyUsername = nullptr;
    QLabel* lblProxyPassword = nullptr;
    QLineEdit* edtProxyPassword = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QLineEdit* edtSaveDir = nullptr;
    QCheckBox* chkSaveURL = nullptr;
    QCheckBox* chkUseDefaultSaveDir = nullptr;
    QCheckBox* chkAutoCreate = nullptr;
    QCheckBox* chkOpenImageViewer = nullptr;
    QCheckBox* chkOpenWebsite = nullptr;
    QCheckBox* chkOpenBrowser = nullptr;
    QCheckBox* chkDontRemember = nullptr;
    QCheckBox* chkSecureSites = nullptr;
    QCheckBox* chkSkipKnown = nullptr;
    QLabel* lblConnections = nullptr;
    QSpinBox* spnConnections = nullptr;

    // Each control and the setting it shows, by its value name in the settings table, with the
    // setting's text as the control last showed or stored it (nothing before the first fill).
    struct TextBinding {
        QLineEdit* edit;
        const char* setting;
        std::optional<std::string> shown = {};
    };
    struct FlagBinding {
        QCheckBox* box;
        const char* setting;
        std::optional<std::string> shown = {};
    };
    struct NumberBinding {
        QSpinBox* box;
        const char* setting;
        std::optional<std::string> shown = {};
    };
    std::vector<TextBinding> m_texts;
    std::vector<FlagBinding> m_flags;
    std::vector<NumberBinding> m_numbers;
};

} // namespace vornak::shell
