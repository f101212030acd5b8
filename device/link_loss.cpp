/*
 * Gives each reason for losing the link a log name and sorts the reasons into two separate groups,
 * time-outs and vanished lines; a rejected write, a dropped DSR and a requested close belong to
 * neither.
 */
#include "device/link_loss.h"

QString link_loss_name(LinkLoss loss) {
    switch (loss) {
        case LinkLoss::NoAnswer:
            return QStringLiteral("no answer");
        case LinkLoss::Garbled:
            return QStringLiteral("garbled answer");
        case LinkLoss::Rejected:
            return QStringLiteral("write rejected");
        case LinkLoss::PortVanished:
            return QStringLiteral("port vanished");
        case LinkLoss::ConnectionRefused:
            return QStringLiteral("connection refused");
        case LinkLoss::ServerClosed:
            return QStringLiteral("server closed the connection");
        case LinkLoss::ServerUnreachable:
            return QStringLiteral("server unreachable");
        case LinkLoss::DsrDropped:
            return QStringLiteral("DSR dropped");
        case LinkLoss::ClosedByOperator:
            return QStringLiteral("closed on request");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers can
    // warn when a new reason lacks a name.
    return QString();
}

bool is_timeout(LinkLoss loss) {
    return loss == LinkLoss::NoAnswer || loss == LinkLoss::Garbled;
}

bool is_line_gone(LinkLoss loss) {
    return loss == LinkLoss::PortVanished || loss == LinkLoss::ConnectionRefused ||
           loss == LinkLoss::ServerClosed || loss == LinkLoss::ServerUnreachable;
}
