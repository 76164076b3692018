#!/usr/bin/perl
# Eight first runs of the same packed program at once, released together
# into an empty cache directory: all succeed, every file of the private
# directory is complete (a CRC-named file matches its name), none was
# replaced after any run had used it (each run reports the inodes it saw),
# and no temporary copy is left behind.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Archive::Zip ();
use POSIX ();
use Time::HiRes ();
use TukTest qw(scratch_dir slurp spit);
use PackFixture qw(pack_program packed_command packed_env parse_report);
use PackedApp qw(app_members);

my $dir = scratch_dir();
my @members = app_members();
my %member = @members;
my $packed = pack_program("$dir", zip => \@members);
my $runs = 8;
my $go = "$dir/go";

# Each child waits for the go file, so that all start within one moment.
my %pid_of;
for my $i (1 .. $runs) {
    my @argv = (packed_command($packed), 'use=POSIX,Socket', 'check-xs');
    my $env = packed_env(tmpdir => "$dir");
    my $pid = fork // die "fork: $!";
    if ($pid == 0) {
        %ENV = %$env;
        open STDOUT, '>', "$dir/out-$i" or POSIX::_exit(126);
        open STDERR, '>', "$dir/err-$i" or POSIX::_exit(126);
        my $deadline = time + 60;
        Time::HiRes::sleep(0.005) until -e $go || time > $deadline;
        exec { $argv[0] } @argv or POSIX::_exit(127);
    }
    $pid_of{$pid} = $i;
}
Time::HiRes::sleep(0.2);
spit($go, '');

my %status;
my $deadline = time + 180;
while (%pid_of && time < $deadline) {
    my $pid = waitpid(-1, POSIX::WNOHANG());
    if ($pid > 0) { $status{ delete $pid_of{$pid} } = $? }
    else          { Time::HiRes::sleep(0.05) }
}
kill 'KILL', keys %pid_of;
waitpid($_, 0) for keys %pid_of;

my @reports = map { parse_report(slurp("$dir/out-$_")) } 1 .. $runs;
subtest 'all runs succeed' => sub {
    for my $i (1 .. $runs) {
        is $status{$i}, 0, "run $i: status 0" or diag slurp("$dir/err-$i");
        is $reports[$i - 1]{posix_floor}[0], 2, "run $i: its XS modules work";
    }
};

my %temps = map { ($_->{'env:TUK_TEMP'}[0] // '') => 1 } @reports;
is scalar(keys %temps), 1, 'one private directory for all';
my ($temp) = keys %temps;

subtest 'every file complete, none replaced after use, no leftovers' => sub {
    opendir my $dh, $temp or die "$temp: $!";
    my @names = grep { !/\A\.\.?\z/ } readdir $dh;
    my @crc_named = grep { /\A[0-9a-f]{8}\.\w+\z/ } @names;
    ok @crc_named > 60, scalar(@crc_named) . ' CRC-named files';
    my @broken = grep {
        my ($crc) = /\A([0-9a-f]{8})/;
        my $content = slurp("$temp/$_");
        # A run's script file starts with two lines of its own before the member.
        $content =~ s/\Apackage main;\n#line 1 "[^"]*"\n// if /\.pl\z/;
        sprintf('%08x', Archive::Zip::computeCRC32($content)) ne $crc;
    } @crc_named;
    is_deeply \@broken, [], 'each one matches the CRC of its name';
    my %final = map { ($_ => (stat "$temp/$_")[1]) } @names;
    is_deeply [ grep { /\A(.+)\.\d+\z/ && $final{$1} } @names ], [], 'no NAME.PID copy left';

    my @replaced;
    for my $i (1 .. $runs) {
        for my $seen (@{ $reports[$i - 1]{temp_inode} || [] }) {
            my ($name, $inode) = split / /, $seen;
            push @replaced, "$name (run $i)" if defined $final{$name} && $final{$name} != $inode;
        }
    }
    is_deeply \@replaced, [], 'each file written once: every run saw the file that stays';

    is_deeply [ grep { !m{/\z} && (slurp("$temp/inc/$_") // '') ne $member{$_} } keys %member ], [],
        'the extracted tree is complete';
};

done_testing;
