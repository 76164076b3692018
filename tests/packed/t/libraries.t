#!/usr/bin/perl
# Where a packed program's code comes from: the FILE-record modules from
# the loader ("/loader/..." names), modules of the zip from the extracted
# tree or, served by the archive hook, from CRC-named files; every
# extension library, of the FILE records and of the zip alike, from its
# CRC-named file in the private directory. The system's perl directories
# are never used: the test fails if any file there was loaded or mapped.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Archive::Zip ();
use TukTest qw(scratch_dir slurp);
use PackFixture qw(pack_program system_perl_dirs);
use PackedApp qw(app_members run_app greeting_text companion_bytes);

my $dir = scratch_dir();
my @members = app_members();
my %member = @members;
my $packed = pack_program("$dir", zip => \@members);
my @system_dirs = system_perl_dirs();
sub crc { return sprintf('%08x', Archive::Zip::computeCRC32($_[0])) }
sub from_system { my ($path) = @_; return grep { index($path, "$_/") == 0 } @system_dirs }

my $r = run_app($packed, args => ['use=POSIX,Socket', 'check-xs'], tmpdir => "$dir");
my $report = $r->{report};
my $temp = $r->{temp} // '';
is $r->{status}, 0, 'the program runs' or diag $r->{err};

subtest 'the XS modules of the zip work' => sub {
    is $report->{posix_floor}[0], 2, 'POSIX::floor';
    is $report->{socket_aton}[0], '7f000001', 'Socket::inet_aton';
    is $report->{list_sum}[0], 6, 'List::Util::sum';
};

subtest 'nothing comes from the system\'s perl directories' => sub {
    my @inc = map { $report->{$_}[0] } grep { /\Ainc_file:/ } keys %$report;
    is_deeply [ grep { !m{\A/loader/[^/]+/} && index($_, "$temp/") != 0 } @inc ], [],
        'every module from the FILE records or the private directory';
    is_deeply [ grep { from_system($_) } @{ $report->{mapped} } ], [], 'no file of the system\'s perl mapped';
    my @so = @{ $report->{so} || [] };
    ok @so >= 11, scalar(@so) . ' extension libraries loaded';
    is_deeply [ grep { !m{\A\Q$temp\E/[0-9a-f]{8}\.so\z} } @so ], [],
        'all of them CRC-named files in the private directory';
};

subtest 'an XS module of the zip: its library is extracted under its CRC' => sub {
    for my $module (qw(POSIX Socket)) {
        my $key = "auto/$module/$module.so";
        my $file = "$temp/" . crc($member{"lib/$key"}) . '.so';
        is $report->{"fullcache:$key"}[0], $file, "$module: FullCache";
        ok grep({ $_ eq $file } @{ $report->{so} }), "$module: that file is the one loaded";
        ok -f "$temp/inc/lib/$key", "$module: though the extracted tree holds a copy";
        is $report->{"inc_file:$module.pm"}[0], "$temp/inc/lib/$module.pm", "$module.pm from the tree";
    }
    is slurp("$temp/libsockhelper.so.1"), companion_bytes(), 'a companion beside the library, under its own name';
};

subtest 'a library of the FILE records: loaded from the file the bootstrap wrote' => sub {
    my $file = $report->{'fullcache:auto/IO/IO.so'}[0] // '';
    like $file, qr{\A\Q$temp\E/[0-9a-f]{8}\.so\z}, 'auto/IO/IO.so in FullCache';
    is $report->{"fullcache:$file"}[0], 'auto/IO/IO.so', 'and the reverse entry';
    ok grep({ $_ eq $file } @{ $report->{so} }), 'loaded from there';
};

subtest 'a module served by the archive hook: its CRC-named file and %INC entry' => sub {
    my $served = run_app($packed, args => ['hooks-only', 'use=Probe::Greeting'], tmpdir => "$dir");
    my $file = "$temp/" . crc(greeting_text()) . '.pm';
    is $served->{report}{'inc_file:Probe/Greeting.pm'}[0], $file, '%INC names the CRC-named file';
    is slurp($file), greeting_text(), 'which holds the member';
};

subtest 'a second run reuses what the first extracted' => sub {
    my $posix = $report->{'fullcache:auto/POSIX/POSIX.so'}[0];
    my @before = (stat $posix)[1, 9];
    sleep 1;
    my $again = run_app($packed, args => ['use=POSIX,Socket', 'check-xs'], tmpdir => "$dir");
    is $again->{temp}, $temp, 'the same private directory';
    is $again->{report}{posix_floor}[0], 2, 'POSIX works';
    is_deeply [ (stat $posix)[1, 9] ], \@before, 'its library file was not written again';
    ok grep({ $_ eq $posix } @{ $again->{report}{so} }), 'and is the one loaded';
};

done_testing;
