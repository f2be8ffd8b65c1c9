#!/usr/bin/env bash
# Writes the man page diravid(8) to stdout, made from the README's
# command-line synopsis, its table of switches and its table of ini keys, so
# the page says exactly what the README says.
# Usage: scripts/make-manpage.sh README.md VERSION DATE
set -euo pipefail
readme=$1 version=$2 date=$3

perl -CSD -e '
use strict; use warnings;
my ($readme, $version, $date) = @ARGV;
open my $in, "<:encoding(UTF-8)", $readme or die "$readme: $!\n";
my @lines = <$in>; chomp @lines;

# Inline Markdown to roff: code and bold become bold, backslashes and the
# dashes of options are escaped, and no line may begin as a request.
sub inline {
    my ($t) = @_;
    $t =~ s/\\/\\e/g;
    $t =~ s/`([^`]*)`/my $c = $1; $c =~ s{-}{\\-}g; "\\fB$c\\fR"/ge;
    $t =~ s/\*\*([^*]+)\*\*/\\fB$1\\fR/g;
    $t =~ s/^([.\x27])/\\&$1/;
    return $t;
}
sub cells { my ($row) = @_; $row =~ s/^\|\s*//; $row =~ s/\s*\|\s*$//; return split /\s+\|\s+/, $row; }
# The rows of the table whose header line is $header.
sub table {
    my ($header) = @_;
    my $i = 0;
    $i++ while $i < @lines && $lines[$i] ne $header;
    die "README: no table \"$header\"\n" if $i >= @lines;
    my @rows;
    for ($i += 2; $i < @lines && $lines[$i] =~ /^\|/; $i++) { push @rows, [cells($lines[$i])]; }
    return @rows;
}
my ($synopsis) = grep { /^diravid \[/ } @lines;
die "README: no synopsis\n" unless $synopsis;

print ".TH DIRAVID 8 \"$date\" \"diravid $version\" \"System Administration\"\n";
print ".SH NAME\ndiravid \\- KorvaneDiraVid, the mail service of the incident journal\n";
print ".SH SYNOPSIS\n.nf\n", inline("`$synopsis`"), "\n.fi\n";
print ".SH DESCRIPTION\n";
print "Sends the journal messages of the incident-management database as mail and files incoming mail\n";
print "(POP3, IMAP) into the journal. It runs as a systemd service; its settings are in\n";
print ".I diravid.ini\nin the home folder.\n";
print ".SH OPTIONS\n";
for my $r (table("| switch | effect |")) {
    print ".TP\n", inline($r->[0]), "\n", inline($r->[1]), "\n";
}
print ".SH CONFIGURATION\n";
print "Keys of\n.IR diravid.ini ,\nby section: type, default, when it is read, and meaning.\n";
for my $r (table("| section | key | type | default | read | meaning |")) {
    my ($section, $key, $type, $default, $read, $meaning) = @$r;
    print ".TP\n", inline("$section $key"), "\n";
    print inline("($type, default $default; read: $read)"), " ", inline($meaning), "\n";
}
print ".SH FILES\n.TP\n.I /var/lib/diravid/diravid.ini\n";
print "the settings of the packaged service; it starts only once this file exists\n";
print ".TP\n.I /var/lib/diravid/KorvaneDiraVid.log\nthe log\n";
print ".TP\n.I /lib/systemd/system/diravid.service\nthe unit\n";
print ".SH SEE ALSO\n.BR systemctl (1),\n.BR journalctl (1)\n";
print "and /usr/share/doc/diravid/README.md\n";
' "$readme" "$version" "$date"
