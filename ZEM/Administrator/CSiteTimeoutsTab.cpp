/*
 * Builds a form for a site record's ping and SNMP time-outs and retries, its community list and an
 * SNMPv1-only switch, then loads and stores them. SetSiteConfig keeps the record pointer and fills
 * the fields from it. mblnApplyChanges reads that same pointer back: it checks the five numeric
 * fields first and writes the record only when every check passes, so a refusal leaves the record
 * as it was. A null record shows no values, and apply returns false for it.
 */
#include "ZEM/Administrator/CSiteTimeoutsTab.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <array>

#include "ZEM/Administrator/CZEMConfig.h"
#include "ZEM/Administrator/ZEMAdminControls.h"
#include "ZEM/Engine/config/ZEMSiteConfig.h"

namespace {

// Gives a named line edit a typing limit and, on request, a validator that accepts only digits.
QLineEdit* NumberField(const char* name, int maxLength, bool digitsOnly) {
    auto* field = Named(new QLineEdit, name);
    field->setMaxLength(maxLength);
    if (digitsOnly) {
        // The validator is parented to the field, so it is deleted along with it. The pattern
        // "[0-9]*" also accepts empty text, so a blank field passes typing and is judged only when
        // the changes are applied.
        field->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
    }
    return field;
}

}  // namespace

CSiteTimeoutsTab::CSiteTimeoutsTab(CZEMConfig& app, QWidget* parent) : QWidget(parent), mApp(app) {
    mpPingTimeout = NumberField("pingTimeout", 5, false);
    mpPingRetries = NumberField("pingRetries", 2, true);
    mpSNMPDiscovery = NumberField("snmpDiscovery", 5, true);
    mpSNMPRequest = NumberField("snmpRequest", 5, true);
    mpSNMPRetries = NumberField("snmpRetries", 2, true);
    mpCommunities = Named(new QLineEdit, "communities");
    mpCommunities->setMaxLength(50);
    mpSNMPVersionLabel = Named(new QLabel("SNMP version:"), "snmpVersionLabel");
    mpSNMPv1Only = Named(new QCheckBox("Use SNMPv1 only"), "snmpv1Only");
    // Stays hidden until SetSiteConfig is asked to show the SNMPv1 switch.
    mpSNMPVersionLabel->hide();
    mpSNMPv1Only->hide();

    auto* layout = new QGridLayout(this);
    const QString ms = "(milliseconds)";
    int row = 0;
    // The lambda captures row by reference, and each call fills one grid row: label in column 0,
    // field in column 1, and the "(milliseconds)" note in column 2 when asked. It then moves down
    // a row, so the five numeric fields take rows 0–4, the version line row 5 and communities row
    // 6.
    auto addRow = [&](const char* label, QWidget* field, bool inMilliseconds) {
        layout->addWidget(new QLabel(label), row, 0);
        layout->addWidget(field, row, 1);
        if (inMilliseconds) {
            layout->addWidget(new QLabel(ms), row, 2);
        }
        ++row;
    };
    addRow("Ping timeout:", mpPingTimeout, true);
    addRow("Ping retries:", mpPingRetries, false);
    addRow("SNMP discovery:", mpSNMPDiscovery, true);
    addRow("SNMP request:", mpSNMPRequest, true);
    addRow("SNMP retries:", mpSNMPRetries, false);
    layout->addWidget(mpSNMPVersionLabel, row, 0);
    // The check box spans columns 1 and 2 of its row.
    layout->addWidget(mpSNMPv1Only, row, 1, 1, 2);
    ++row;
    addRow("Communities:", mpCommunities, false);
    layout->setColumnMinimumWidth(1, 160);
}

void CSiteTimeoutsTab::SetSiteConfig(ZEMSiteConfig* config, bool showSNMPv1) {
    mpConfig = config;
    mpSNMPVersionLabel->setVisible(showSNMPv1);
    mpSNMPv1Only->setVisible(showSNMPv1);
    // With no record, the fields keep whatever text they already had.
    if (config == nullptr) {
        return;
    }
    // The program's own values are shown whole; the limits only bound typing.
    for (auto [field, value] : std::array<std::pair<QLineEdit*, int32_t>, 5>{{
             {mpPingTimeout, config->PingTimeout},
             {mpPingRetries, config->PingRetries},
             {mpSNMPDiscovery, config->SNMPDiscoveryTimeout},
             {mpSNMPRequest, config->SNMPRequestTimeout},
             {mpSNMPRetries, config->SNMPRetries},
         }}) {
        const QString text = QString::number(value);
        // Raises the limit but never lowers it. For example, a stored retry count of 100 gives the
        // text "100", which lifts the retries limit from 2 to 3.
        field->setMaxLength(std::max(field->maxLength(), static_cast<int>(text.size())));
        field->setText(text);
    }
    const QString communities = QString::fromStdString(config->Communities);
    mpCommunities->setMaxLength(std::max(50, static_cast<int>(communities.size())));
    mpCommunities->setText(communities);
    mpSNMPv1Only->setChecked(config->SNMPv1Only);
}

bool CSiteTimeoutsTab::mblnApplyChanges() {
    // The order here fixes the indexes used below: 0 is ping timeout, 1 ping retries, 2 discovery,
    // 3 request, 4 SNMP retries.
    const FieldBounds fields[] = {
        {mpPingTimeout, 50, 30000, "The ping timeout must be between 50 and 30000 milliseconds."},
        {mpPingRetries, 1, 10, "The ping retry value must be between 1 and 10."},
        {mpSNMPDiscovery, 50, 30000, "The SNMP discovery timeout must be between 50 and 30000 milliseconds."},
        {mpSNMPRequest, 50, 30000, "The SNMP request timeout must be between 50 and 30000 milliseconds."},
        {mpSNMPRetries, 1, 10, "The SNMP retry value must be between 1 and 10."},
    };
    const std::optional<std::vector<int32_t>> checked = CheckedNumbers(mApp, this, fields);
    if (!checked) {
        return false;
    }
    const std::vector<int32_t>& values = *checked;
    // The numeric checks run before this null test, so a refusal is shown even when no record is
    // bound.
    if (mpConfig == nullptr) {
        return false;
    }
    const std::string communities = mpCommunities->text().toStdString();
    // An empty community field is stored as "public".
    mpConfig->Communities = communities.empty() ? "public" : communities;
    mpConfig->PingTimeout = values[0];
    mpConfig->PingRetries = values[1];
    mpConfig->SNMPDiscoveryTimeout = values[2];
    mpConfig->SNMPRequestTimeout = values[3];
    mpConfig->SNMPRetries = values[4];
    mpConfig->SNMPv1Only = mpSNMPv1Only->isChecked();
    return true;
}
