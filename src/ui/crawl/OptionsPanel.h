#pragma once
// The crawl window's options: the incoming and transfer directories, the depth choice, the
// file types, the size limits and the rules of the walk. Each control is made, named, hinted,
// placed and bound to its setting (by the setting's value name) in one call; the panel fills
// itself from the settings record when it is made and reports every later change of a bound
// control as its setting's new text, which the window hands to the engine and the record.

#include "shell/Settings.h"

#include <QWidget>

#include <string>
#include <vector>

class QBoxLayout;
class QCheckBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace vornak::crawl::ui {

class FormBuilder;
struct Place;

class OptionsPanel : public QWidget {
    Q_OBJECT
  public:
    OptionsPanel(const shell::TSettings& settings, QWidget* parent);

    QString incomingDir() const;
    QString transferDir() const;
    // The engine's save-directory rule changed the incoming box: shown, not reported back.
    void showIncomingDir(const QString& dir);
    // An opener's choices, reported as the user's would be.
    void setIncomingDir(const QString& dir);
    void chooseDepth(int code);
    // The control bound to `setting` takes `value` (its key-file form), reported as the user's
    // change would be; a setting the panel does not show is left alone.
    void showSetting(const std::string& setting, const std::string& value);
    bool skipPasswordSites() const;

    // The Browse buttons: a directory chooser over the box, window-modal.
    void chooseIncomingDir();
    void chooseTransferDir();

  signals:
    // A bound control changed to `text`, its setting's key-file form.
    void settingChanged(const char* setting, const std::string& text);
    // "Skip sites that require password" has no setting of its own.
    void skipPasswordSitesChanged(bool on);
    // Enter in one of the panel's text boxes.
    void submitted();

  private:
    void createDirectoryRows(const FormBuilder& form, QBoxLayout* layout);
    void createDepthColumn(const FormBuilder& form, QBoxLayout* columns);
    void createRuleColumn(const FormBuilder& form, QBoxLayout* columns);
    void createMoreRules(const FormBuilder& form, QBoxLayout* layout);
    void fillFrom(const shell::TSettings& settings);

    // A control bound to the setting of value name `setting`.
    QLineEdit* settingBox(const FormBuilder& form, const Place& place, const char* name,
                          const char* setting, const QString& hint = {});
    QCheckBox* settingCheck(const FormBuilder& form, const Place& place, const char* name,
                            const char* setting, const QString& caption, const QString& hint = {});
    QSpinBox* settingSpin(const FormBuilder& form, const Place& place, const char* name,
                          const char* setting, const QString& hint);
    QLineEdit* bindText(QLineEdit* box, const char* setting);
    // A depth choice, the setting DepthCheck's `code`.
    QRadioButton* depthChoice(const FormBuilder& form, const Place& place, const char* name,
                              int code, const QString& caption);
    void chooseDirectory(QLineEdit* box, const char* chooserName);

    struct TextBinding {
        QLineEdit* box;
        const char* setting;
    };
    struct FlagBinding {
        QCheckBox* box;
        const char* setting;
    };
    struct NumberBinding {
        QSpinBox* box;
        const char* setting;
    };
    struct DepthBinding {
        QRadioButton* button;
        int code;
    };
    std::vector<TextBinding> m_texts;
    std::vector<FlagBinding> m_flags;
    std::vector<NumberBinding> m_numbers;
    std::vector<DepthBinding> m_depths;

    QLineEdit* m_incomingDir = nullptr;
    QLineEdit* m_transferDir = nullptr;
    QLineEdit* m_depthBox = nullptr; // "Up to N clicks away"
    QRadioButton* m_upTo = nullptr;
    QCheckBox* m_skipPasswordSites = nullptr;
};

} // namespace vornak::crawl::ui
