# Extracting a program archive into the private directory's "inc" tree:
# once, under inc.lock, guarded by the canary file.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Config;
use Archive::Zip;
use Fcntl qw(:flock);
use POSIX ();
use TukTest qw(slurp spit);
use ZipFixture qw(write_zip run_perl runtime_dir scratch_with_private);

my $CANARY = qq{This file is used as "canary in the coal mine" to detect when \n}
           . qq{files in TUK's cache area are being removed by some clean up \n}
           . qq{mechanism (probably based on file modification times).\n};

my $extract = q{use TUK; print TUK::_extract_inc($ARGV[0]), "\n";
    print join("\n", map { ref($_) ? 'HOOK' : $_ } @INC[0 .. 5]), "\n"};

subtest 'first extraction, then none while the canary lives' => sub {
    my ($dir, $priv) = scratch_with_private();
    write_zip("$dir/app.tuk",
        'lib/'           => undef,
        'lib/M.pm'       => "package M; 1;\n",
        '/lib/Lead.pm'   => "package Lead; 1;\n",
        'arch/A.pm'      => "package A; 1;\n",
        "$Config{version}/$Config{archname}/V.pm" => "1;\n",
        'script/main.pl' => "print 1;\n");

    my $before = time;
    my $r = run_perl(code => $extract, args => ["$dir/app.tuk"], temp => $priv);
    my $inc = "$priv/inc";
    my @lines = split /\n/, $r->{out};
    is $lines[0], $inc, 'returns the tree' or diag $r->{err};
    is_deeply [@lines[1 .. 5]], ["$inc/lib", "$inc/arch", "$inc/$Config{version}",
                                 "$inc/$Config{version}/$Config{archname}", $inc],
        'its library directories lead @INC';
    is $lines[6], 'HOOK', 'followed by the hook';
    is slurp("$inc/lib/M.pm"), "package M; 1;\n", 'members extracted under their names';
    ok -f "$inc/lib/Lead.pm", 'a leading "/" is dropped';
    ok -e "$priv/inc.lock" && -z _, 'inc.lock is there, empty';
    is slurp("$priv/_CANARY_.txt"), $CANARY, 'the canary text';
    my $canary_time = (stat "$priv/_CANARY_.txt")[9];
    my $file_time = (stat "$inc/lib/M.pm")[9];
    cmp_ok $file_time, '>=', $before, 'extracted files carry the current time';
    cmp_ok $file_time - $canary_time, '>=', 86400, 'the canary is a day older';

    spit("$inc/lib/M.pm", "# changed\n");
    $r = run_perl(code => $extract, args => ["$dir/app.tuk"], temp => $priv);
    is slurp("$inc/lib/M.pm"), "# changed\n", 'a second run extracts nothing';
    like $r->{out}, qr{\A\Q$inc\E\n\Q$inc\E/lib\n}, 'and still sets up @INC';

    spit("$inc/lib/Lead.pm", "# read-only\n");
    chmod 0444, "$inc/lib/Lead.pm";
    unlink "$priv/_CANARY_.txt";
    $r = run_perl(code => $extract, args => ["$dir/app.tuk"], temp => $priv);
    is slurp("$inc/lib/M.pm"), "package M; 1;\n", 'without the canary it extracts again';
    is slurp("$inc/lib/Lead.pm"), "# read-only\n", 'leaving read-only files';
    is slurp("$priv/_CANARY_.txt"), $CANARY, 'and writes the canary again';
    is_deeply [glob "$inc/lib/*.pm.*"], [], 'no temporary files left';
};

subtest 'members that would land outside the tree are skipped' => sub {
    my ($dir, $priv) = scratch_with_private();
    write_zip("$dir/evil.tuk",
        '../outside.txt'            => "escaped\n",
        'lib/../../../outside2.txt' => "escaped\n",
        'lib/link'                  => "$dir",
        'lib/link/outside3.txt'     => "through the link\n",
        'lib/In.pm'                 => "fine\n");
    # Archive::Zip writes no symbolic-link members, so lib/link is made one
    # in its central directory entry (external attributes: S_IFLNK | 0777).
    my $bytes = slurp("$dir/evil.tuk");
    my $at = index $bytes, "PK\x01\x02";
    while ($at >= 0) {
        my ($name_len) = unpack 'v', substr($bytes, $at + 28, 2);
        substr($bytes, $at + 38, 4) = pack 'V', 0120777 << 16 if substr($bytes, $at + 46, $name_len) eq 'lib/link';
        $at = index $bytes, "PK\x01\x02", $at + 46;
    }
    spit("$dir/evil.tuk", $bytes);
    ok grep({ $_->fileName eq 'lib/link' && $_->isSymbolicLink } Archive::Zip->new("$dir/evil.tuk")->members),
        'the fixture holds a symbolic link';

    my $r = run_perl(code => $extract, args => ["$dir/evil.tuk"], temp => $priv);
    is slurp("$priv/inc/lib/In.pm"), "fine\n", 'ordinary members are extracted' or diag $r->{err};
    ok !-e "$priv/outside.txt" && !-e "$dir/outside2.txt" && !-e "$dir/outside3.txt", 'nothing outside';
    ok !-l "$priv/inc/lib/link", 'no symbolic link';
};

subtest 'an archive given by handle, and a fast extractor when present' => sub {
    my ($dir, $priv) = scratch_with_private();
    write_zip("$dir/app.tuk", 'lib/H.pm' => "1;\n");
    my $r = run_perl(code => q{use TUK; my $zip = Archive::Zip->new($ARGV[0]); TUK::_extract_inc($zip);
        print "$TUK::ArchivesExtracted{$ARGV[0]}\n"}, args => ["$dir/app.tuk"], temp => $priv);
    is $r->{out}, "$priv/inc\n", 'recorded under the archive\'s file name' or diag $r->{err};
    ok -f "$priv/inc/lib/H.pm", 'extracted';

    mkdir "$dir/fast";
    mkdir "$dir/fast/Archive";
    mkdir "$dir/fast/Archive/Unzip";
    spit("$dir/fast/Archive/Unzip/Blaze.pm",
         qq{package Archive::Unzip::Blaze; sub unzip { print "blaze \@_\\n"; \$! = 5; return \$ENV{BLAZE_RESULT} } 1;\n});
    my $priv2 = "$dir/priv2";
    mkdir $priv2;
    $r = run_perl(code => $extract, args => ["$dir/app.tuk"], temp => $priv2,
                  env => { BLAZE_RESULT => 0, PERL5LIB => "$dir/fast" });
    like $r->{out}, qr{\Ablaze \Q$dir\E/app\.tuk \Q$priv2\E/inc\n}, 'its unzip is called with the name and the tree'
        or diag $r->{err};
    ok -f "$priv2/inc/lib/H.pm", 'and the extraction runs as well';

    my $priv3 = "$dir/priv3";
    mkdir $priv3;
    $r = run_perl(code => $extract, args => ["$dir/app.tuk"], temp => $priv3,
                  env => { BLAZE_RESULT => 1, PERL5LIB => "$dir/fast" });
    like $r->{err}, qr{\ACould not unzip '\Q$dir\E/app\.tuk' into '\Q$priv3\E/inc'\. Error: Input/output error at },
        'a failure of it stops the program';

    $r = run_perl(code => $extract, args => ["$dir/none.tuk"], temp => $priv3);
    like $r->{err}, qr{\ACannot find '\Q$dir\E/none\.tuk': No such file or directory at }, 'a missing archive';
};

subtest 'the lock serialises extraction' => sub {
    my ($dir, $priv) = scratch_with_private();
    write_zip("$dir/app.tuk", 'lib/L.pm' => "1;\n");
    open my $lock, '>', "$priv/inc.lock" or die $!;
    flock $lock, LOCK_EX or die $!;

    my $pid = fork // die "fork: $!";
    if (!$pid) {
        $ENV{TUK_TEMP} = $priv;
        { no warnings 'exec'; exec $^X, '-I' . runtime_dir(), '-e', $extract, "$dir/app.tuk" }
        POSIX::_exit(127);
    }
    # Long enough for an unlocked extraction to finish many times over.
    sleep 2;
    ok !-e "$priv/_CANARY_.txt", 'nothing is extracted while another process holds the lock';
    close $lock;

    my $deadline = time + 60;
    sleep 1 while waitpid($pid, POSIX::WNOHANG()) == 0 && time < $deadline;
    is $? >> 8, 0, 'the waiting process goes on once it is released';
    ok -f "$priv/_CANARY_.txt", 'and extracts';
};

subtest 'eight first runs at once' => sub {
    my ($dir, $priv) = scratch_with_private();
    my %modules = map { ("lib/Mod$_.pm" => "package Mod$_; our \$PAD = '" . ('x' x 20000) . "'; sub n { $_ } 1;\n") } 1 .. 40;
    my $main = 'my $sum = 0; for (1 .. 40) { require "Mod$_.pm"; $sum += "Mod$_"->n } print "$sum\n";';
    write_zip("$dir/app.tuk", %modules, 'script/main.pl' => $main);

    my @pids;
    for my $i (1 .. 8) {
        my $pid = fork // die "fork: $!";
        if (!$pid) {
            $ENV{TUK_TEMP} = $priv;
            open STDOUT, '>', "$dir/out$i" or POSIX::_exit(126);
            open STDERR, '>', "$dir/err$i" or POSIX::_exit(126);
            { no warnings 'exec'; exec $^X, '-I' . runtime_dir(), "$FindBin::Bin/lib/start-program.pl", "$dir/app.tuk" }
            POSIX::_exit(127);
        }
        push @pids, $pid;
    }
    my $deadline = time + 120;
    my %status;
    while (keys %status < @pids && time < $deadline) {
        for my $pid (grep { !exists $status{$_} } @pids) {
            $status{$pid} = $? >> 8 if waitpid($pid, POSIX::WNOHANG()) == $pid;
        }
        select undef, undef, undef, 0.05;
    }
    kill 'KILL', grep { !exists $status{$_} } @pids;
    is_deeply [map { $status{$_} } @pids], [(0) x 8], 'all succeed';
    is_deeply [map { slurp("$dir/out$_") } 1 .. 8], [("820\n") x 8], 'each loaded every module';
    my @bad = grep { slurp("$priv/inc/$_") ne $modules{$_} } sort keys %modules;
    is_deeply \@bad, [], 'every extracted file is complete';
    is_deeply [grep { !/\.(?:pm|pl|txt|lock)\z/ } glob "$priv/*.* $priv/inc/lib/*"], [], 'no temporary files left';
};

done_testing;
