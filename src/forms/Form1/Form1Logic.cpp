#include "forms/Form1/Form1Logic.h"
#include "forms/shared/LogicSupport.h"

#include "common/Error.h"
#include "common/Numbers.h"
#include "common/Value.h"
#include "components/db/SettingsPlace.h"

namespace app {
namespace {

const QString kNotPossible = QStringLiteral("Nicht möglich");
const QString kIdColumn = QStringLiteral("CompCompId");
const QString kNameColumn = QStringLiteral("CompDescription1");
const QString kCompanyQuery = QStringLiteral("SELECT CompCompId, CompDescription1 FROM Company ORDER BY CompCompId");

}  // namespace

Form1Logic::Form1Logic(Module1& state, FormServices& services, WindowOps& window)
    : state_(state), services_(services), window_(window), errors_(services.boxes) {
    listView1_.SetColumns({{QStringLiteral("ID"), 700}, {QStringLiteral("Mandant"), 2800}});
}

void Form1Logic::Form_Load() {
    errors_.Guard("Form_Load", [this] {
        state_.ConnectionFactory = services_.createConnectionFactory();
        state_.SettingsReader = services_.createSettingsReader();

        QString connectString;
        {
            QString application = QString::fromLatin1(kSettingsApplication);
            QString section = QString::fromLatin1(kSettingsSection);
            QString key = QString::fromLatin1(kConnectStringKey);
            Value defaultValue = Value::Text(QString());
            // A null setting throws here and goes to the standard error box.
            connectString = Deref(state_.SettingsReader).ReadSetting(application, section, key, defaultValue).ToText();
        }

        // Exact comparison: a string of blanks is a connect string.
        if (connectString == QString()) {
            errors_.Tell(MsgIcon::Critical, kNotPossible,
                QStringLiteral("Der ADO-ConnectString konnte nicht aus der Registry ausgelesen werden!"));
            unloadSelf();
        } else {
            openConnection(connectString);
        }

        if (state_.Connection) fillCompanyList();
    });
}

void Form1Logic::openConnection(const QString& connectString) {
    // Errors are ignored around the opening; whether it raised one is tested afterwards.
    bool failed = false;
    Error error(0, QString());
    {
        WaitCursor wait(services_.waitCursor);
        try {
            QString cs = connectString;
            int32_t options = 0;
            int16_t mode = 0;
            QString extra;
            auto connection = Deref(state_.ConnectionFactory).OpenConnection(cs, options, mode, extra);
            state_.Connection = std::move(connection);
        } catch (...) {
            // Any raised error counts as a failure, whatever its number.
            failed = true;
            error = ErrorFromCurrentException();
        }
    }
    if (!failed) return;
    errors_.Tell(MsgIcon::Critical, kNotPossible,
        QStringLiteral("Beim Erstellen der Datenbankverbindung ist folgender Fehler aufgetreten:\r\n") + error.Description());
    try {
        unloadSelf();
    } catch (...) {
    }
}

void Form1Logic::fillCompanyList() {
    WaitCursor wait(services_.waitCursor);
    listView1_.Clear();
    // One model reset for the whole fill; the items added before an error stay.
    ListViewModel::BatchUpdate batch(listView1_);
    std::shared_ptr<DbRecordset> rs = Deref(state_.Connection).OpenRecordset(kCompanyQuery, 4, 0, 3);
    DbRecordset& cursor = Deref(rs);
    while (!cursor.IsEOF()) {
        // One read gives key and text; the list formats the text (StrOfNumberTrimmed) when it is read.
        const double id = cursor.FieldValue(kIdColumn).ToNumber();
        const int row = listView1_.AddWithNumberText(PrefixedNumberTrimmed(u"ID", id), id);
        const Value description = cursor.FieldValue(kNameColumn);
        switch (description.kind()) {
        case Value::Kind::Null:  // a company without a name gets an empty cell
            listView1_.AddSubItem(row, QString());
            break;
        case Value::Kind::Number:
            listView1_.AddSubItem(row, description.number());
            break;
        default:
            listView1_.AddSubItem(row, description.ToText());
            break;
        }
        cursor.MoveNext();
    }
    cursor.Close();
    if (listView1_.Count() > 0) listView1_.SetSelected(0);
}

void Form1Logic::unloadSelf() {
    const bool wasLoaded = loaded_;
    Form_Unload();
    if (wasLoaded) window_.Unload();
}

void Form1Logic::Form_Unload() {
    if (!loaded_) return;
    loaded_ = false;
    // Every step runs even when one before it failed; nothing is reported.
    try {
        state_.SettingsReader.reset();
    } catch (...) {
    }
    try {
        if (state_.Connection) state_.Connection->Close();
    } catch (...) {
    }
    try {
        state_.Connection.reset();
    } catch (...) {
    }
    try {
        state_.ConnectionFactory.reset();
    } catch (...) {
    }
}

void Form1Logic::cmdCancel_Click() {
    errors_.Guard("cmdCancel_Click", [this] { unloadSelf(); });
}

void Form1Logic::ListView1_DblClick() {
    bool hidden = false;
    std::unique_ptr<ModalWindow> window;
    try {
        const int row = listView1_.SelectedRow();
        if (row < 0) {
            errors_.Tell(MsgIcon::Information, kNotPossible, QStringLiteral("Kein Mandant ausgewählt!"));
            return;
        }
        window_.Hide();
        hidden = true;
        state_.SelectedCompanyId = ToInt32(ValOfText(listView1_.Text(row)));

        window = services_.createForm2();
        Deref(window).Load();
        window->ShowModal();
        window->Unload();
        window.reset();

        if (state_.SelectedOrderId != 0) {
            window = services_.createForm3();
            Deref(window).Load();
            window->ShowModal();
            window->Unload();
            window.reset();
        }

        window_.Show();
    } catch (...) {
        const Error error = ErrorFromCurrentException();
        // A window of the chain still open is unloaded, so nothing of it survives; a choice
        // of the broken chain must not open the editor on a later round.
        if (window) {
            try {
                window->Unload();
            } catch (...) {
            }
            window.reset();
        }
        state_.SelectedOrderId = 0;
        errors_.Report("ListView1_DblClick", error);
        // The user always gets a usable window back.
        if (hidden) {
            try {
                window_.Show();
            } catch (...) {
            }
        }
    }
}

}  // namespace app
