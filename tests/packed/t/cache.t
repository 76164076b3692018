#!/usr/bin/perl
# What a packed program keeps in its private directory. Cache mode: the
# zip is extracted into "inc" once, under inc.lock, with the canary; a
# later run extracts nothing, and without the canary it extracts again,
# leaving read-only files as they are. Clean mode: a directory of the run's
# own, gone at its end.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use TukTest qw(scratch_dir slurp spit);
use PackFixture qw(pack_program);
use PackedApp qw(app_members run_app greeting_text);

my $scratch = scratch_dir();
my $n = 0;
sub fresh { my $d = "$scratch/t" . ++$n; mkdir $d or die "$d: $!"; return $d }

my @members = app_members();
my %member = @members;
my $packed = pack_program("$scratch", zip => \@members);

my $canary_text = qq{This file is used as "canary in the coal mine" to detect when \n}
                . qq{files in TUK's cache area are being removed by some clean up \n}
                . qq{mechanism (probably based on file modification times).\n};

subtest 'cache mode: the zip is extracted into "inc" once, with the canary' => sub {
    my $tmpdir = fresh();
    my $first = run_app($packed, tmpdir => $tmpdir);
    is $first->{status}, 0, 'first run' or diag $first->{err};
    my $temp = $first->{temp};
    my @files = grep { !m{/\z} } sort keys %member;
    is_deeply [ grep { (slurp("$temp/inc/$_") // '') ne $member{$_} } @files ], [],
        'every member in the tree, whole';
    ok -d "$temp/inc/$_", "directory entry $_" for grep { m{/\z} } keys %member;
    ok -f "$temp/inc.lock", 'the lock file';
    my $canary = "$temp/_CANARY_.txt";
    is slurp($canary), $canary_text, 'the canary';
    my $age = time - (stat $canary)[9];
    ok $age >= 86400 - 60 && $age <= 86400 + 600, 'dated back a day';

    # Changes to the tree show whether a run extracts again.
    my $writable = "$temp/inc/lib/Probe/Greeting.pm";
    my $read_only = "$temp/inc/script/main.pl";
    spit($_, "# changed\n") for $writable, $read_only;
    chmod 0444, $read_only;

    my $second = run_app($packed, tmpdir => $tmpdir);
    is $second->{status}, 0, 'second run' or diag $second->{err};
    is slurp($writable), "# changed\n", 'with the canary in place nothing is extracted';

    unlink $canary or die;
    my $third = run_app($packed, tmpdir => $tmpdir);
    is $third->{status}, 0, 'a run after the canary was removed' or diag $third->{err};
    is slurp($writable), greeting_text(), 'extracts again: writable files are replaced';
    is slurp($read_only), "# changed\n", 'read-only files are left alone';
    is slurp($canary), $canary_text, 'the canary is back';
};

subtest 'clean mode: a temp directory of the run, removed at its end' => sub {
    my $tmpdir = fresh();
    my $r = run_app($packed, tmpdir => $tmpdir, env => { TUK_GLOBAL_CLEAN => 1 },
                    args => ['use=POSIX,Socket', 'check-xs', 'hooks-only', 'use=Probe::Greeting']);
    is $r->{status}, 0, 'runs' or diag $r->{err};
    my $temp = $r->{temp} // '';
    like $temp, qr{\A\Q$tmpdir\E/tuk-[0-9a-f]+/temp-\d+\z}, 'temp-<pid>';
    is $r->{report}{'env:TUK_CLEAN'}[0], 1, 'TUK_CLEAN=1';
    is $r->{report}{posix_floor}[0], 2, 'XS modules of the zip work';
    like $r->{report}{'inc_file:Probe/Greeting.pm'}[0], qr{\A\Q$temp\E/(?![0-9a-f]{8}\.pm\z)[^/]+\z},
        'a module served by the hook goes through a file of its own';
    ok !-e $temp, 'the directory is gone';
    is_deeply [ grep { !/\t/ } split /\n/, $r->{out} ], [], 'no messages without TUK_DEBUG';

    my $debug = run_app($packed, tmpdir => $tmpdir, env => { TUK_GLOBAL_CLEAN => 1, TUK_GLOBAL_DEBUG => 1 });
    like $debug->{out}, qr/^Removing files in "\Q$debug->{temp}\E"$/m, 'reported under TUK_DEBUG';
};

done_testing;
