#!/usr/bin/perl
# The entry script quib generates (script/main.pl), run as a packed
# program's runtime runs it: the refusal in reuse mode (also for an empty
# TUK_APP_REUSE) and the --reusable form, which @INC entries it keeps, the
# application found in the program's zip or in its own file, and the
# message when the application is missing.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Archive::Zip qw(:ERROR_CODES);
use File::Copy ();
use TukTest qw(scratch_dir run_program slurp);
use PackFixture qw(parse_report);
use QuibTest qw(quib write_files read_archive run_archive runtime_dir);

my $dir = scratch_dir();
my $REFUSAL = "Executable was created without the --reusable option. See 'perldoc quib'.\n";

# The application reports its arguments and the module search list it got.
write_files("$dir/src", 'app.pl' => <<'PERL', 'other.pl' => qq{print "other ran with (\@ARGV)\\n";\n});
print "arg\t$_\n" for @ARGV;
for my $entry (@INC) {
    my $name = !ref $entry                  ? $entry
             : $entry == \&TUK::find_tuk      ? 'find_tuk'
             : $entry == \&TUK::find_tuk_last ? 'find_tuk_last'
             :                                  'other hook';
    print "inc\t$name\n";
}
print "file\t", __FILE__, "\n";
PERL

sub pack_archive {
    my ($name, @options) = @_;
    my $r = quib([ '-p', '-o', "$dir/$name", @options, "$dir/src/app.pl" ]);
    is $r->{status}, 0, "quib -p @options" or diag $r->{err};
    return "$dir/$name";
}

sub lines_of {
    my ($out, $key) = @_;
    return parse_report($out)->{$key} || [];
}

my $plain    = pack_archive('app.tuk');
my $reusable = pack_archive('reusable.tuk', '--reusable');

subtest 'refusal in reuse mode' => sub {
    my $r = run_archive($plain, temp => "$dir/priv", args => ['-h', 'a b']);
    is_deeply lines_of($r->{out}, 'arg'), ['-h', 'a b'], 'without TUK_APP_REUSE the application runs, arguments untouched';
    is lines_of($r->{out}, 'file')->[0], 'script/app.pl', 'as its member name';
    is $r->{status}, 0, 'status 0' or diag $r->{err};

    for my $value ('', 'other.pl') {
        my $r = run_archive($plain, temp => "$dir/priv", args => ['x'], env => { TUK_APP_REUSE => $value },
                            cwd => "$dir/src");
        is $r->{err}, $REFUSAL, "TUK_APP_REUSE='$value': the message";
        is $r->{status}, 1, "TUK_APP_REUSE='$value': status 1";
        is $r->{out}, '', "TUK_APP_REUSE='$value': nothing else runs";
    }
};

subtest 'the --reusable form' => sub {
    my $r = run_archive($reusable, temp => "$dir/priv", args => ['a']);
    is_deeply lines_of($r->{out}, 'arg'), ['a'], 'without TUK_APP_REUSE the application runs';

    $r = run_archive($reusable, temp => "$dir/priv", args => ['a', '-b'], cwd => "$dir/src",
                     env => { TUK_APP_REUSE => 'other.pl' });
    is $r->{out}, "other ran with (a -b)\n", 'TUK_APP_REUSE names the script that runs instead';
    is $r->{status}, 0, 'status 0' or diag $r->{err};

    $r = run_archive($reusable, temp => "$dir/priv", cwd => "$dir/src", env => { TUK_APP_REUSE => 'missing.pl' });
    like $r->{err}, qr/\ACan't open perl script "missing\.pl": No such file or directory/, 'a missing script';
    isnt $r->{status}, 0, 'fails';
};

subtest 'what stays in @INC' => sub {
    mkdir "$dir/up";
    # [private directory as TUK_TEMP gives it, entries put in first, expected kept, expected gone]
    my @cases = (
        ['canonical', "$dir/priv",
         ["$dir/priv/own", "$dir/priv-more/lib", "$dir/pri", '/usr/share/perl5', 'relative/lib', 'HOOK'],
         ["$dir/priv/own", "$dir/priv-more/lib"],
         ["$dir/pri", '/usr/share/perl5', 'relative/lib']],
        ['repeated separators, "." and a trailing "/"', "$dir//priv/./",
         ["$dir/priv/own", "$dir//priv/own"],
         ["$dir/priv/own"],
         ["$dir//priv/own"]],
        ['".." resolved', "$dir/up/../priv",
         ["$dir/priv/own", "$dir/up/../priv/own"],
         ["$dir/priv/own"],
         ["$dir/up/../priv/own"]],
    );
    for my $case (@cases) {
        my ($what, $temp, $put, $kept, $gone) = @$case;
        my $r = run_archive($plain, temp => $temp, inc => $put);
        is $r->{status}, 0, "$what: runs" or diag $r->{err};
        my $inc = lines_of($r->{out}, 'inc');
        my %have = map { $_ => 1 } @$inc;
        ok $have{$_}, "$what: keeps $_" for @$kept;
        ok !$have{$_}, "$what: removes $_" for @$gone;
        is_deeply [grep { !m{\A\Q$dir/priv\E} } @$inc], ['find_tuk', 'find_tuk_last'],
            "$what: besides paths below the private directory only the two archive hooks, in order";
    }
    my $r = run_archive($plain, temp => "$dir/priv");
    my $inc = lines_of($r->{out}, 'inc');
    is $inc->[0], "$dir/priv/inc/lib", 'the extracted "lib" directory leads';
    ok !grep({ m{\A/usr/} } @$inc), "none of the interpreter's own directories";
};

subtest 'the application member' => sub {
    # An archive whose entry script looks for a member that is not there.
    my $zip = read_archive($plain);
    $zip->removeMember('script/app.pl');
    $zip->writeToFileNamed("$dir/no-app.tuk") == AZ_OK or die;
    my $r = run_archive("$dir/no-app.tuk", temp => "$dir/priv");
    like $r->{err}, qr/\Amain\.pl: Can't open perl script "script\/app\.pl": No such file or directory \(Archive::Zip::Archive=HASH\(0x[0-9a-f]+\)\) at script\/main\.pl line \d+\.\n\z/,
        'missing: the message names the member and the archive';
    isnt $r->{status}, 0, 'missing: fails';
    is $r->{out}, '', 'missing: nothing runs';

    # Without a LibCache entry for the program the entry script reads its
    # own file name, script/main.pl, as a zip.
    my $entry = read_archive($plain)->contents('script/main.pl');
    my @run = ($^X, '-I' . runtime_dir(), '-e',
               'require TUK; my $text = shift; eval qq{#line 1 "script/main.pl"\n$text}; die $@ if $@', $entry);
    mkdir "$dir/fallback";
    mkdir "$dir/fallback/script";
    File::Copy::copy($plain, "$dir/fallback/script/main.pl") or die;
    my %env = (TUK_TEMP => "$dir/priv", TUK_PROGNAME => undef, TUK_APP_REUSE => undef);
    $r = run_program([ @run, 'x' ], cwd => "$dir/fallback", env => \%env);
    is_deeply lines_of($r->{out}, 'arg'), ['x'], 'the zip in script/main.pl: its application runs';

    $r = run_program([ @run, 'x' ], cwd => "$dir/src", env => \%env);
    like $r->{err}, qr/script\/main\.pl.*\n.*main\.pl: Can't open perl script "script\/app\.pl": No such file or directory \(\) at script\/main\.pl line \d+\.\n\z/s,
        "no zip at all: the zip library's diagnostic, then the message with an empty handle";
    isnt $r->{status}, 0, 'no zip at all: fails';
};

done_testing;
