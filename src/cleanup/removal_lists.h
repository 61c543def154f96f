// The fixed removal lists of the platform cleanup: what the current software
// release no longer uses (firmware images, pages of features that are gone,
// documentation, sample configurations, programs) and the older generations
// of libraries a newer one has replaced. Carried out in the order written;
// nothing is reported and no removal result is looked at.
#pragma once

#include <array>

namespace zel::upgrader::cleanup {

/// When `newer` is a regular file, each non-null `older` path is deleted.
struct SupersededRule {
    char const* newer;
    std::array<char const*, 2> older;
};

// --- static files ---

/// First of the static removals: a tree in /tmp, which every account can
/// write, so it is removed in code relative to /tmp (never by a shell tool).
inline constexpr char kStaticTmpDirectory[] = "/tmp";
inline constexpr char kStaticTmpRemoval[] = "filesystem.db";

/// The tree removals, as the documented shell commands; each is carried out
/// in code (removal_command.h), never by a shell tool.
// clang-format off
inline constexpr std::array<char const*, 7> kStaticShellRemovals = {
    "rm -rf /usr/share/gtk-doc",
    "rm -rf /usr/share/info",
    "rm -rf /usr/local/share/doc/openswan",
    "rm -rf /etc/ipsec.d/examples",
    "rm -rf /share/man",
    "rm -rf /usr/local/man",
    "rm -rf /share/doc/",
};
// clang-format on

inline constexpr std::array<char const*, 131> kStaticDeletions = {
    // Cellular modem firmware.
    "/etc/TOBY-L280-03S_FW15.63_ENG5001_UFWUPD_1K.bin",
    "/etc/TOBY-L201-02S-00_FW09.94_A01.02_IP_UFWUPD_1K.bin",
    // Boot-loader images of the device family's boards (these names stand for them).
    "/etc/u-boot-kmb620.sb",
    "/etc/u-boot-kmb620-nand.sb",
    "/etc/u-boot-kmb630.sb",
    "/etc/u-boot-kmb630-nand.sb",
    "/etc/u-boot-kmb640.sb",
    "/etc/u-boot-kmb640-nand.sb",
    "/etc/u-boot-kmb640-r2.sb",
    "/etc/u-boot-kmb640-r2-nand.sb",
    "/etc/u-boot-kmb650.sb",
    "/etc/u-boot-kmb650-nand.sb",
    "/etc/u-boot-kmb660.sb",
    "/etc/u-boot-kmb660-nand.sb",
    "/etc/u-boot-recovery.sb",
    // DSL modem firmware.
    "/etc/dsl-3.61.img",
    "/etc/dsl-7.05.img",
    "/etc/dsl-7.70.img",
    "/etc/adsl_v110_g2_cpe.bin",
    "/etc/vdsl_v120_g2_cpe.bin",
    "/etc/IV03_20200813_AnnexA.w",
    "/etc/IV03_20200814_AnnexB.w",
    // Firmware of the device family's boards and modules (these names stand for them).
    "/etc/kmb-io-1.02.hex",
    "/etc/kmb-io-1.05.hex",
    "/etc/kmb-io-2.00.hex",
    "/etc/kmb-pwr-1.10.hex",
    "/etc/kmb-pwr-1.12.hex",
    "/etc/kmb-port-rs232-1.0.hex",
    "/etc/kmb-port-rs485-1.0.hex",
    "/etc/kmb-port-dio-1.1.hex",
    "/etc/kmb-port-sd-1.0.hex",
    "/etc/kmb-port-usb-1.0.hex",
    "/etc/kmb-port-eth-1.3.hex",
    "/etc/kmb-port-wifi-1.0.hex",
    "/etc/kmb-port-gnss-1.2.hex",
    "/etc/kmb-port-cnt-1.0.hex",
    "/etc/kmb-port-adsl-2.1.hex",
    "/etc/kmb-port-vdsl-1.4.hex",
    "/etc/kmb-port-csd-1.0.hex",
    "/etc/kmb-port-isdn-1.0.hex",
    "/etc/kmb-port-pots-1.0.hex",
    "/etc/kmb-port-mbus-1.1.hex",
    "/etc/kmb-port-wifi-fw-2.3.bin",
    "/etc/kmb-port-lte-boot-1.0.bin",
    "/etc/kmb-port-lte-fw-4.1.bin",
    "/etc/kmb-port-gnss-fw-3.0.bin",
    "/etc/kmb-switch-1.6.bin",
    "/etc/kmb-phy-2.2.bin",
    "/etc/kmb-io-boot-1.0.bin",
    "/etc/kmb-pwr-boot-1.0.bin",
    "/etc/kmb-bt-fw-1.1.bin",
    "/etc/kmb-dsl-boot-1.0.bin",
    "/lib/firmware/kmb-port-lte-1.0.elf",
    "/lib/firmware/kmb-port-lte-boot-1.0.elf",
    "/lib/firmware/kmb-port-gnss-2.0.elf",
    "/lib/firmware/kmb-port-gnss-boot-2.0.elf",
    "/lib/firmware/kmb-io-coproc-1.0.elf",
    "/lib/firmware/kmb-io-coproc-boot-1.0.elf",
    // Programs.
    "/usr/bin/msp-option",
    "/usr/bin/msp-ublox",
    "/usr/bin/msp-aztech",
    "/usr/bin/msp-broadcom",
    "/usr/bin/msp-triductor",
    "/usr/bin/stm32_programmer",
    // Staging files of an earlier upgrade.
    "/tmp/filesystem.db",
    "/tmp/fs-validator",
    // Web pages of features that are gone.
    "/web/config/dsl-upgrade.asp",
    "/web/config/ifaces-dmz.asp",
    "/web/config/ifaces-dsl-conn-data-def.asp",
    "/web/config/ifaces-dsl-conn-data-inc.asp",
    "/web/config/ifaces-dsl-conn-data.asp",
    "/web/config/ifaces-dsl-conn.asp",
    "/web/config/ifaces-dsl.asp",
    "/web/config/ifaces-wan.asp",
    "/web/config/ifaces-wls-csd.asp",
    "/web/config/ifaces-wls-pin.asp",
    "/web/config/ifaces-wls-pkt-adv-data.asp",
    "/web/config/ifaces-wls-pkt-adv.asp",
    "/web/config/ifaces-wls-pkt.asp",
    "/web/config/ifaces-wls-sms.asp",
    "/web/config/ifaces-wls.asp",
    "/web/status/ifaces-dsl-data.asp",
    "/web/status/ifaces-dsl.asp",
    "/web/status/ifaces-wls.asp",
    "/web/config/ifaces-gre.asp",
    "/web/config/ifaces-msp-adsl.asp",
    "/web/config/ifaces-msp-csd.asp",
    "/web/config/ifaces-msp-vdsl.asp",
    "/web/config/mgmt-dnp3.asp",
    "/web/config/mgmt-email.asp",
    "/web/config/mgmt-remote-server.asp",
    "/web/config/route-dynamic.asp",
    "/web/config/route-policy.asp",
    "/web/config/route-qos.asp",
    "/web/config/route-vrrp.asp",
    "/web/config/route-vrrp-data.asp",
    "/web/config/serial-server.asp",
    "/web/config/serial-server-pb.asp",
    "/web/config/serial-server-port.asp",
    "/web/config/serial-server-port-js.asp",
    "/web/config/serial-server-port-save.asp",
    "/web/config/sys-gpio-additional-text.asp",
    "/web/config/sys-gpio.asp",
    "/web/config/sys-location.asp",
    "/web/config/sys-power.asp",
    "/web/config/vpn-clients.asp",
    "/web/config/vpn-pptp.asp",
    "/web/status/gpio.asp",
    "/web/status/gre.asp",
    "/web/status/serial-server.asp",
    "/web/json/gps-location.asp",
    "/web/json/scep-request.asp",
    // Product images of the device family (these names stand for them).
    "/web/images/product-kmb620.gif",
    "/web/images/product-kmb630.gif",
    "/web/images/product-kmb650.gif",
    // Routing-suite sample configurations.
    "/usr/etc/bgpd.conf.sample",
    "/usr/etc/bgpd.conf.sample2",
    "/usr/etc/ospfd.conf.sample",
    "/usr/etc/ripd.conf.sample",
    "/usr/etc/zebra.conf.sample",
    // Programs.
    "/usr/bin/msmtp",
    "/usr/sbin/xl2tpd",
    "/usr/sbin/xl2tpd-control",
    "/usr/sbin/pptp",
    "/usr/sbin/pptpsetup",
    "/usr/sbin/sscep",
    "/usr/sbin/diald",
    "/usr/sbin/ip6tables",
    "/usr/sbin/ip6tables-multi",
    "/usr/sbin/ip6tables-save",
    "/usr/sbin/ip6tables-restore",
};

inline constexpr SupersededRule kStaticSupersededRule = {"/usr/sbin/inadyn",
                                                         {"/bin/inadyn", nullptr}};

// --- extra files ---

inline constexpr char kExtraShellRemoval[] = "rm -rf /usr/share/glib-2.0";

inline constexpr std::array<char const*, 3> kExtraDeletions = {
    "/usr/sbin/tcpdump.4.7.4",
    "/usr/bin/minicom",
    "/usr/bin/rsync",
};

inline constexpr std::array<SupersededRule, 9> kExtraSupersededRules = {{
    {"/usr/bin/openssl", {"/usr/sbin/openssl", nullptr}},
    {"/usr/lib/libcurl.so.4.6.0", {"/lib/libcurl.so.4.0.0", nullptr}},
    {"/usr/lib/libcrypto.so.1.0.0", {"/lib/libcrypto.so.0.9.8", nullptr}},
    {"/usr/lib/libssl.so.1.0.0", {"/lib/libssl.so.0.9.8", nullptr}},
    {"/usr/lib/libpcap.so.1.7.4", {"/usr/lib/libpcap.so.1.2.1", nullptr}},
    {"/usr/lib/libqmi-glib.so.5.2.0",
     {"/usr/lib/libqmi-glib.so.1", "/usr/lib/libqmi-glib.so.1.3.0"}},
    {"/usr/lib/libgio-2.0.so.0.3600.4", {"/usr/lib/libgio-2.0.so.0.3200.4", nullptr}},
    {"/usr/lib/libglib-2.0.so.0.3600.4", {"/usr/lib/libglib-2.0.so.0.3200.4", nullptr}},
    {"/usr/lib/libgobject-2.0.so.0.3600.4", {"/usr/lib/libgobject-2.0.so.0.3200.4", nullptr}},
}};

/// Each lives in kNetSnmpDirectory as name + one of the generation suffixes.
inline constexpr char kNetSnmpDirectory[] = "/usr/lib/";
inline constexpr std::array<char const*, 5> kNetSnmpLibraries = {
    "libnetsnmpmibs", "libnetsnmp", "libnetsnmpagent", "libnetsnmphelpers", "libnetsnmptrapd",
};

/// A generation is present when its full-version file is; its other names
/// go with it.
struct NetSnmpGeneration {
    char const* full_version;
    char const* short_name;
};
/// Newest first: every generation older than the newest present is deleted.
inline constexpr std::array<NetSnmpGeneration, 4> kNetSnmpGenerations = {{
    {".so.40.0.0", nullptr},
    {".so.35.0.0", ".so.35"},
    {".so.30.0.3", ".so.30"},
    {".so.15.1.3", ".so.15"},
}};

/// The 2.4.4 plug-ins go when either newer plug-in set is installed.
inline constexpr std::array<char const*, 2> kNewerPppdPlugins = {
    "/lib/pppd/2.4.8/minconn.so",
    "/lib/pppd/2.4.7/minconn.so",
};
inline constexpr char kOldPppdPluginsRemoval[] = "rm -rf /lib/pppd/2.4.4/";

/// The /tmp tree, the tree removals, the deletions, then the inadyn rule.
void RemoveStaticFiles();
/// The tree removal, the deletions, the superseded-file rules, the net-snmp
/// generations, the pppd plug-ins. Each rule tests its condition when it is
/// reached, after everything before it.
void RemoveExtraFiles();

}  // namespace zel::upgrader::cleanup
