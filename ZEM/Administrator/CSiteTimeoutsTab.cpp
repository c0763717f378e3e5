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

QLineEdit* NumberField(int id, const char* name, int maxLength, bool digitsOnly) {
    auto* field = TaggedControl(new QLineEdit, id, name);
    field->setMaxLength(maxLength);
    if (digitsOnly) {
        field->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
    }
    return field;
}

}  // namespace

CSiteTimeoutsTab::CSiteTimeoutsTab(CZEMConfig& app, QWidget* parent) : QWidget(parent), mApp(app) {
    mpPingTimeout = NumberField(IdPingTimeout, "pingTimeout", 5, false);
    mpPingRetries = NumberField(IdPingRetries, "pingRetries", 2, true);
    mpSNMPDiscovery = NumberField(IdSNMPDiscovery, "snmpDiscovery", 5, true);
    mpSNMPRequest = NumberField(IdSNMPRequest, "snmpRequest", 5, true);
    mpSNMPRetries = NumberField(IdSNMPRetries, "snmpRetries", 2, true);
    mpCommunities = TaggedControl(new QLineEdit, IdCommunities, "communities");
    mpCommunities->setMaxLength(50);
    mpSNMPVersionLabel =
        TaggedControl(new QLabel(tr("SNMP version:")), IdSNMPVersionLabel, "snmpVersionLabel");
    mpSNMPv1Only = TaggedControl(new QCheckBox(tr("Use SNMPv1 only")), IdSNMPv1Only, "snmpv1Only");
    mpSNMPVersionLabel->hide();
    mpSNMPv1Only->hide();

    auto* layout = new QGridLayout(this);
    const QString ms = tr("(milliseconds)");
    int row = 0;
    auto addRow = [&](int labelId, const char* label, QWidget* field, int unitId) {
        layout->addWidget(TaggedControl(new QLabel(tr(label)), labelId, ""), row, 0);
        layout->addWidget(field, row, 1);
        if (unitId != 0) {
            layout->addWidget(TaggedControl(new QLabel(ms), unitId, ""), row, 2);
        }
        ++row;
    };
    addRow(1078, "Ping timeout:", mpPingTimeout, 1084);
    addRow(1079, "Ping retries:", mpPingRetries, 0);
    addRow(1080, "SNMP discovery:", mpSNMPDiscovery, 1085);
    addRow(1081, "SNMP request:", mpSNMPRequest, 1086);
    addRow(1082, "SNMP retries:", mpSNMPRetries, 0);
    layout->addWidget(mpSNMPVersionLabel, row, 0);
    layout->addWidget(mpSNMPv1Only, row, 1, 1, 2);
    ++row;
    addRow(1083, "Communities:", mpCommunities, 0);
    layout->setColumnMinimumWidth(1, 160);
}

void CSiteTimeoutsTab::SetSiteConfig(ZEMSiteConfig* config, bool showSNMPv1) {
    mpConfig = config;
    mpSNMPVersionLabel->setVisible(showSNMPv1);
    mpSNMPv1Only->setVisible(showSNMPv1);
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
        field->setMaxLength(std::max(field->maxLength(), static_cast<int>(text.size())));
        field->setText(text);
    }
    const QString communities = QString::fromStdString(config->Communities);
    mpCommunities->setMaxLength(std::max(50, static_cast<int>(communities.size())));
    mpCommunities->setText(communities);
    mpSNMPv1Only->setChecked(config->SNMPv1Only);
}

bool CSiteTimeoutsTab::mblnApplyChanges() {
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
    if (mpConfig == nullptr) {
        return false;
    }
    const std::string communities = mpCommunities->text().toStdString();
    mpConfig->Communities = communities.empty() ? "public" : communities;
    mpConfig->PingTimeout = values[0];
    mpConfig->PingRetries = values[1];
    mpConfig->SNMPDiscoveryTimeout = values[2];
    mpConfig->SNMPRequestTimeout = values[3];
    mpConfig->SNMPRetries = values[4];
    mpConfig->SNMPv1Only = mpSNMPv1Only->isChecked();
    return true;
}
