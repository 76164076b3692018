#!/usr/bin/perl
# A packed program from start to its entry script: the loader (the real
# launcher once built, else the bootstrap script under the system perl),
# the FILE records, the zip mounted in place and script/main.pl run with
# the user's arguments. What the entry script sees: $0, the TUK_*
# environment, LibCache and the order of @INC.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../../../bootstrap/t/lib";
use Test::More;
use TukTest qw(scratch_dir);
use BootTest qw(layout_of user_dir_name);
use PackFixture qw(pack_program loader_kind);
use PackedApp qw(app_members run_app);

my $dir = scratch_dir();
my $packed = pack_program("$dir", zip => [app_members()], output => 'skyprobe');
my $under_launcher = loader_kind() eq 'launcher';
diag 'loader: ' . loader_kind();

my @args = ('a b', '-h', '--', q{quote"d 'both'}, '', "two\nlines");
my $r = run_app($packed, args => \@args, tmpdir => "$dir", cwd => "$dir", as => './skyprobe');
my $report = $r->{report};
my $temp = $r->{temp} // '';

subtest 'script/main.pl runs with the user\'s arguments' => sub {
    is $r->{status}, 0, 'exit status 0' or diag $r->{err};
    is $r->{err}, '', 'nothing on standard error';
    is_deeply $report->{arg}, \@args, 'arguments unchanged, option-like words included';
    is $report->{file}[0], 'script/main.pl', 'compiled under its member name';
    ok $report->{end}, 'to its end';
};

subtest '$0 and TUK_PROGNAME' => sub {
    my $progname = $report->{'env:TUK_PROGNAME'}[0] // '';
    like $progname, qr{\A/}, 'TUK_PROGNAME is absolute';
    is join(' ', (stat $progname)[0, 1]), join(' ', (stat $packed)[0, 1]), 'and names the packed file';
    # The launcher finds its own file; a script loader keeps the name perl got.
    is $report->{zero}[0], $under_launcher ? $progname : './skyprobe', '$0';
};

subtest 'the environment' => sub {
    my $cache_name = layout_of($packed)->{cache_name};
    is $temp, "$dir/" . user_dir_name() . "/cache-$cache_name", 'TUK_TEMP: the cache directory of the trailer\'s name';
    ok -d $temp, 'which exists';
    is $report->{'env:TUK_INITIALIZED'}[0], 2, 'TUK_INITIALIZED=2';
    is $report->{'env:TUK_SPAWNED'}[0], $under_launcher ? 1 : undef,
        $under_launcher ? 'TUK_SPAWNED=1 under the launcher' : 'no TUK_SPAWNED without a launcher';
    ok !exists $report->{'env:TUK_CLEAN'}, 'cache mode';
    like $report->{'env:TUK_0'}[0], qr{\A\Q$temp\E/[0-9a-f]{8}\.pl\z}, 'TUK_0: the script file run';
};

subtest 'LibCache holds the zip under TUK_PROGNAME' => sub {
    is_deeply $report->{libcache}, $report->{'env:TUK_PROGNAME'}, 'the one key';
    is $report->{libcache_own}[0], 'first', 'and it is the first archive opened';
};

subtest '@INC: the extracted tree, find_tuk, the interpreter\'s directories, find_tuk_last' => sub {
    my @inc = @{ $report->{inc} || [] };
    is_deeply [ @inc[0 .. 2] ], [ "$temp/inc/lib", "$temp/inc", 'HOOK:find_tuk' ], 'in front';
    is $inc[-1], 'HOOK:find_tuk_last', 'last';
    my @middle = @inc[3 .. $#inc - 1];
    ok @middle, 'the interpreter\'s own directories between them';
    is_deeply [ grep { /\AHOOK:/ || index($_, $temp) == 0 } @middle ], [], 'nothing else';
};

done_testing;
